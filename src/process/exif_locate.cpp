// Where each container keeps its EXIF block. Only the container's structure is
// walked (markers, chunks, boxes) with seeks through the source, so the image
// data itself is never read; every length is checked against what is left.
#include <array>
#include <cstring>

#include "process/exif_internal.hpp"

namespace process::detail {
namespace {

// Structure walks stop after this many markers, chunks or boxes.
constexpr int kMaxStructureSteps = 100000;
// A HEIF meta box larger than this is not read.
constexpr std::uint64_t kMaxMetaBox = 16ull << 20;

// Each byte is widened before the shift, since a byte promoted to int and shifted by 24 could
// reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

const std::string kNoExif = "no EXIF data found";

// Parses a byte range of the file as a TIFF block of its own, so that offset 0 is the start of the
// block. Testing the offset first keeps the subtraction from wrapping.
Result<ExifFields> parse_window(ByteSource& file, std::uint64_t offset, std::uint64_t length) {
  if (offset > file.size() || length > file.size() - offset) return std::unexpected("EXIF block is truncated");
  SubSource window(file, offset, length);
  return parse_tiff_exif(window);
}

// Walks the JPEG segments from just after the two-byte start marker until an APP1 segment with the
// EXIF identifier turns up. Other APP1 segments, such as XMP, are stepped over.
Result<ExifFields> from_jpeg(ByteSource& f) {
  std::uint64_t pos = 2;
  for (int step = 0; step < kMaxStructureSteps; ++step) {
    std::array<std::uint8_t, 4> m{};
    if (!f.read(pos, std::span(m).first(2))) return std::unexpected(kNoExif);
    if (m[0] != 0xFF) return std::unexpected("JPEG marker expected");
    // Moving one byte makes the last FF of a run the start of the marker: FF FF E1 is read as FF
    // E1.
    if (m[1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    const std::uint8_t marker = m[1];
    // At the start of scan or the end of image the search ends, as compressed data after a scan
    // header is not made of segments.
    if (marker == 0xDA || marker == 0xD9) return std::unexpected(kNoExif);
    // These markers have no length field, so reading one would take bytes of the next marker for a
    // length.
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (!f.read(pos + 2, std::span(m).first(2))) return std::unexpected(kNoExif);
    const std::uint32_t length = std::uint32_t{m[0]} << 8 | m[1];
    if (length < 2) return std::unexpected("JPEG marker length is invalid");
    // The length counts its own two bytes, so 8 is the least that leaves room for the 6-byte
    // identifier.
    if (marker == 0xE1 && length >= 8) {
      std::array<std::uint8_t, 6> id{};
      if (f.read(pos + 4, id) && std::memcmp(id.data(), "Exif\0\0", 6) == 0) {
        // Skips the marker (2), the length (2) and the identifier (6). A length of 100 leaves 92
        // bytes for the TIFF block.
        return parse_window(f, pos + 10, length - 8);
      }
    }
    pos += 2 + length;
  }
  return std::unexpected(kNoExif);
}

Result<ExifFields> from_png(ByteSource& f) {
  std::uint64_t pos = 8;
  for (int step = 0; step < kMaxStructureSteps; ++step) {
    std::array<std::uint8_t, 8> h{};
    if (!f.read(pos, h)) return std::unexpected(kNoExif);
    const std::uint32_t length = be32(h.data());
    if (std::memcmp(h.data() + 4, "eXIf", 4) == 0) return parse_window(f, pos + 8, length);
    if (std::memcmp(h.data() + 4, "IEND", 4) == 0) return std::unexpected(kNoExif);
    // Length, type and checksum take 4 bytes each around the data. The sum is done in 64 bits so a
    // length near the 32-bit limit cannot wrap and send the walk backwards.
    pos += 12 + std::uint64_t{length};
  }
  return std::unexpected(kNoExif);
}

Result<ExifFields> from_webp(ByteSource& f) {
  std::uint64_t pos = 12;
  for (int step = 0; step < kMaxStructureSteps; ++step) {
    std::array<std::uint8_t, 8> h{};
    if (!f.read(pos, h)) return std::unexpected(kNoExif);
    const std::uint32_t length = le32(h.data() + 4);
    if (std::memcmp(h.data(), "EXIF", 4) == 0) return parse_window(f, pos + 8, length);
    // RIFF pads odd chunks to an even size without counting the pad byte: a length of 5 advances
    // by 8 + 5 + 1 = 14.
    pos += 8 + std::uint64_t{length} + (length & 1);
  }
  return std::unexpected(kNoExif);
}

// Big-endian reading over a box held in memory; any overrun marks it failed.
class BoxCursor {
 public:
  // Only points at the bytes, so the buffer must outlive the cursor and its copies.
  BoxCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  std::size_t pos() const { return pos_; }
  // Cannot wrap, because each method that moves pos_ keeps it at or below size_.
  std::size_t left() const { return size_ - pos_; }
  // A width of 0 reads nothing and returns 0, which item_extent relies on for absent fields. After
  // an overrun the cursor sits at its end with ok() false, so callers can read several fields and
  // check once.
  std::uint64_t uint(int bytes) {
    if (bytes < 0 || static_cast<std::size_t>(bytes) > left()) {
      ok_ = false;
      pos_ = size_;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | data_[pos_++];
    return v;
  }
  std::string fourcc() {
    if (left() < 4) {
      ok_ = false;
      pos_ = size_;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data_ + pos_), 4);
    pos_ += 4;
    return s;
  }
  void skip(std::size_t n) {
    if (n > left()) {
      ok_ = false;
      pos_ = size_;
    } else {
      pos_ += n;
    }
  }
  // When too few bytes are left the result is cut short and the failure is marked on this cursor,
  // not on the returned one.
  BoxCursor sub(std::size_t n) {
    const std::size_t m = std::min(n, left());
    if (m < n) ok_ = false;
    BoxCursor c(data_ + pos_, m);
    pos_ += m;
    return c;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Reads one box header inside a cursor: the payload as a cursor of its own.
bool next_box(BoxCursor& c, std::string& type, BoxCursor& payload) {
  if (c.left() < 8) return false;
  std::uint64_t size = c.uint(4);
  type = c.fourcc();
  std::uint64_t header = 8;
  if (size == 1) {
    size = c.uint(8);
    header = 16;
  } else if (size == 0) {
    // Size 0 means the box runs to the end of its parent. The header is already consumed, so it is
    // added back for the subtraction below.
    size = c.left() + header;
  }
  if (!c.ok() || size < header || size - header > c.left()) return false;
  payload = c.sub(static_cast<std::size_t>(size - header));
  return true;
}

// Finds the id of the item whose type is "Exif". The cursor is passed by value, so the caller's
// position does not move.
std::optional<std::uint32_t> exif_item_id(BoxCursor iinf) {
  const auto version = iinf.uint(1);
  iinf.skip(3);
  // The entry count is skipped, 2 bytes in version 0 and 4 later; the loop runs until no further
  // box can be read.
  iinf.skip(version == 0 ? 2 : 4);
  std::string type;
  BoxCursor infe(nullptr, 0);
  for (int step = 0; step < kMaxStructureSteps && next_box(iinf, type, infe); ++step) {
    if (type != "infe") continue;
    const auto v = infe.uint(1);
    infe.skip(3);
    // Entries before version 2 have no four-character item type to compare.
    if (v < 2) continue;
    const auto id = static_cast<std::uint32_t>(infe.uint(v == 2 ? 2 : 4));
    infe.skip(2);
    if (infe.fourcc() == "Exif" && infe.ok()) return id;
  }
  return std::nullopt;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Looks up where an item's bytes lie in the file. Field widths come from the box itself, so even
// unwanted items must be read field by field to reach the next one.
std::optional<Extent> item_extent(BoxCursor iloc, std::uint32_t wanted) {
  const auto version = iloc.uint(1);
  iloc.skip(3);
  const auto sizes = iloc.uint(1);
  const auto sizes2 = iloc.uint(1);
  // Each half byte is a width in bytes: 0x44 means 4-byte offsets and 4-byte lengths, and 0 means
  // the field is absent.
  const int offset_size = static_cast<int>(sizes >> 4), length_size = static_cast<int>(sizes & 15);
  const int base_size = static_cast<int>(sizes2 >> 4);
  const int index_size = (version == 1 || version == 2) ? static_cast<int>(sizes2 & 15) : 0;
  const auto count = iloc.uint(version < 2 ? 2 : 4);
  // Checking ok() ends the loop once the data runs out, however large the claimed count is.
  for (std::uint64_t i = 0; i < count && iloc.ok(); ++i) {
    const auto id = iloc.uint(version < 2 ? 2 : 4);
    int method = 0;
    if (version == 1 || version == 2) method = static_cast<int>(iloc.uint(2) & 15);
    iloc.skip(2);  // data reference index
    const auto base = iloc.uint(base_size);
    const auto extents = iloc.uint(2);
    std::optional<Extent> first;
    for (std::uint64_t e = 0; e < extents && iloc.ok(); ++e) {
      iloc.skip(static_cast<std::size_t>(index_size));
      const auto off = iloc.uint(offset_size);
      const auto len = iloc.uint(length_size);
      if (!first) first = Extent{base + off, len};
    }
    if (id == wanted && iloc.ok()) {
      // Method 0 means offsets from the start of the file. Other methods count from elsewhere, so
      // their numbers would point at unrelated bytes here.
      if (method != 0 || !first) return std::nullopt;
      return first;
    }
  }
  return std::nullopt;
}

Result<ExifFields> from_isobmff(ByteSource& f) {
  std::uint64_t pos = 0;
  for (int step = 0; step < kMaxStructureSteps; ++step) {
    std::array<std::uint8_t, 16> h{};
    if (!f.read(pos, std::span(h).first(8))) return std::unexpected(kNoExif);
    std::uint64_t size = be32(h.data());
    std::uint64_t header = 8;
    if (size == 1) {
      if (!f.read(pos + 8, std::span(h).subspan(8, 8))) return std::unexpected(kNoExif);
      size = std::uint64_t{be32(h.data() + 8)} << 32 | be32(h.data() + 12);
      header = 16;
    } else if (size == 0) {
      size = f.size() - pos;
    }
    // A size of at least the header guarantees progress, and the upper bound keeps pos within the
    // file, so the subtraction holds on the next round.
    if (size < header || size > f.size() - pos) return std::unexpected("HEIF box size is invalid");
    if (std::memcmp(h.data() + 4, "meta", 4) == 0) {
      if (size - header > kMaxMetaBox) return std::unexpected("HEIF meta box is too large");
      std::vector<std::uint8_t> meta(static_cast<std::size_t>(size - header));
      if (!f.read(pos + header, meta)) return std::unexpected(kNoExif);
      BoxCursor c(meta.data(), meta.size());
      c.skip(4);  // version and flags
      // Both boxes are collected before use because the id from iinf is needed to search iloc, and
      // they may come in either order. They point into meta, which must stay alive.
      std::optional<BoxCursor> iinf, iloc;
      std::string type;
      BoxCursor payload(nullptr, 0);
      for (int n = 0; n < kMaxStructureSteps && next_box(c, type, payload); ++n) {
        if (type == "iinf") iinf = payload;
        if (type == "iloc") iloc = payload;
      }
      if (!iinf || !iloc) return std::unexpected(kNoExif);
      const auto id = exif_item_id(*iinf);
      if (!id) return std::unexpected(kNoExif);
      const auto extent = item_extent(*iloc, *id);
      if (!extent) return std::unexpected(kNoExif);
      std::array<std::uint8_t, 4> skip{};
      if (extent->length < 4 || !f.read(extent->offset, skip)) return std::unexpected("EXIF block is truncated");
      // The item starts with a 4-byte distance to the TIFF header. With extent length 110 and
      // distance 6, the window starts 10 bytes into the item and is 100 long.
      const std::uint64_t header_offset = be32(skip.data());
      if (header_offset > extent->length - 4) return std::unexpected("EXIF block is truncated");
      return parse_window(f, extent->offset + 4 + header_offset, extent->length - 4 - header_offset);
    }
    pos += size;
  }
  return std::unexpected(kNoExif);
}

}  // namespace

// Picks the container by its leading bytes, not by a file name. The read is limited to the file's
// size, so each signature test first checks that enough bytes were loaded.
Result<ExifFields> find_and_parse_exif(ByteSource& file) {
  std::array<std::uint8_t, 12> head{};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), head.size()));
  if (!file.read(0, std::span(head).first(n))) return std::unexpected(kNoExif);
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return from_jpeg(file);
  if (n >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return from_png(file);
  if (n >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
    return from_webp(file);
  }
  if (n >= 4 && (std::memcmp(head.data(), "II*\0", 4) == 0 || std::memcmp(head.data(), "MM\0*", 4) == 0)) {
    // A TIFF file is its own EXIF block, so its offsets already count from the start of the file.
    return parse_tiff_exif(file);
  }
  if (n >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) return from_isobmff(file);
  return std::unexpected(kNoExif);
}

}  // namespace process::detail
