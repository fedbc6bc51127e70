// A bounded reader of the TIFF directories that carry EXIF. The data is outside
// input: every offset and count is checked against the block's size, and only
// IFD0 and the Exif IFD it points to are visited, so no chain can loop.
#include <fmt/format.h>

#include <array>
#include <cstring>

#include "process/exif_internal.hpp"
#include "text/text.hpp"

namespace process::detail {
namespace {

// Orientation, DateTime and the Exif IFD pointer are looked up in IFD0; DateTimeOriginal is looked
// up in the directory that pointer leads to.
constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagDateTime = 0x0132;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
// Values longer than this are only shown in part; a date needs 20 bytes.
constexpr std::uint32_t kMaxRenderedValues = 64;

// Bytes per value for a TIFF field type. The 0 for an unknown type makes value() give up, which
// also keeps render() from dividing by zero.
std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;  // BYTE ASCII SBYTE UNDEFINED
    case 3:
    case 8: return 2;  // SHORT SSHORT
    case 4:
    case 9:
    case 11:
    case 13: return 4;  // LONG SLONG FLOAT IFD
    case 5:
    case 10:
    case 12: return 8;  // RATIONAL SRATIONAL DOUBLE
    default: return 0;
  }
}

// One 12-byte directory entry. inline_value stays in the file's byte order, because it holds
// either the value itself or the offset of the value, and value() decides which from type and
// count.
struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> inline_value{};
};

class TiffReader {
 public:
  // Keeps a reference, so the source must outlive the reader. Call header() before the other
  // methods, since it sets the base and the byte order they depend on.
  explicit TiffReader(ByteSource& src) : src_(src) {}

  Result<std::uint32_t> header(std::uint64_t base) {
    base_ = base;
    std::array<std::uint8_t, 8> h{};
    if (!src_.read(base_, h)) return std::unexpected("EXIF data is truncated");
    if (h[0] == 'I' && h[1] == 'I')
      little_ = true;
    else if (h[0] == 'M' && h[1] == 'M')
      little_ = false;
    else
      return std::unexpected("EXIF data has no TIFF header");
    // The byte order must be settled before this check: the bytes 2A 00 give 42 after "II" but
    // 10752 after "MM".
    if (u16(h.data() + 2) != 42) return std::unexpected("EXIF data has no TIFF header");
    return u32(h.data() + 4);
  }

  // The entries of the directory at `offset` (relative to the TIFF header).
  Result<std::vector<Entry>> directory(std::uint32_t offset) {
    std::array<std::uint8_t, 2> n{};
    if (!src_.read(base_ + offset, n)) return std::unexpected("EXIF directory offset is out of range");
    const std::uint16_t count = u16(n.data());
    // The count has 16 bits, so the buffer stays under 65535 * 12 = 786420 bytes whatever the data
    // claims.
    std::vector<std::uint8_t> raw(std::size_t{count} * 12);
    if (!src_.read(base_ + offset + 2, raw)) return std::unexpected("EXIF directory is truncated");
    std::vector<Entry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = raw.data() + i * 12;
      entries[i].tag = u16(p);
      entries[i].type = u16(p + 2);
      entries[i].count = u32(p + 4);
      std::memcpy(entries[i].inline_value.data(), p + 8, 4);
    }
    return entries;
  }

  // The value bytes of an entry, at most `limit` values of it.
  std::optional<std::vector<std::uint8_t>> value(const Entry& e, std::uint32_t limit) {
    const std::uint32_t unit = type_size(e.type);
    if (unit == 0) return std::nullopt;
    // Computed in 64 bits, as 8 bytes times a 32-bit count would overflow 32. The full size
    // decides where the value lies and whether it fits; the limit only cuts how much is copied.
    const std::uint64_t full = std::uint64_t{unit} * e.count;
    const std::uint64_t wanted = std::uint64_t{unit} * std::min(e.count, limit);
    // Up to four bytes sit in the entry itself: two SHORTs (4 bytes) are in place, while three (6
    // bytes) are reached through an offset.
    if (full <= 4) return std::vector<std::uint8_t>(e.inline_value.begin(), e.inline_value.begin() + wanted);
    const std::uint32_t offset = u32(e.inline_value.data());
    const std::uint64_t available = src_.size() > base_ ? src_.size() - base_ : 0;
    // The offset is tested first so that the subtraction cannot wrap. A value running past the end
    // is refused even if the limited part could be read.
    if (offset > available || full > available - offset) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(wanted));
    if (!src_.read(base_ + offset, out)) return std::nullopt;
    return out;
  }

  // The first value of an unsigned integer entry, or nothing for other types. An empty entry is
  // turned away first, because value() would return no bytes to index.
  std::optional<std::uint32_t> first_integer(const Entry& e) {
    if (e.count == 0) return std::nullopt;
    auto v = value(e, 1);
    if (!v) return std::nullopt;
    switch (e.type) {
      case 1:
      case 7: return (*v)[0];
      case 3: return u16(v->data());
      case 4:
      case 13: return u32(v->data());
      default: return std::nullopt;
    }
  }

  // The reader's text for a value: dates and other ASCII through
  // render_exif_text, numbers as a list.
  std::optional<std::string> render(const Entry& e) {
    auto v = value(e, e.type == 2 ? 4096 : kMaxRenderedValues);
    if (!v) return std::nullopt;
    if (e.type == 2) return render_exif_text(*v);
    std::string out;
    const std::uint32_t unit = type_size(e.type);
    // Whole values actually fetched, which may be fewer than the entry's count.
    const std::size_t n = v->size() / unit;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = v->data() + i * unit;
      if (i > 0) out += ", ";
      switch (e.type) {
        case 1:
        case 7: out += fmt::format("{}", p[0]); break;
        case 6: out += fmt::format("{}", static_cast<std::int8_t>(p[0])); break;
        case 3: out += fmt::format("{}", u16(p)); break;
        case 8: out += fmt::format("{}", static_cast<std::int16_t>(u16(p))); break;
        case 4:
        case 13: out += fmt::format("{}", u32(p)); break;
        case 9: out += fmt::format("{}", static_cast<std::int32_t>(u32(p))); break;
        case 5: out += fmt::format("{}/{}", u32(p), u32(p + 4)); break;
        case 10:
          out += fmt::format("{}/{}", static_cast<std::int32_t>(u32(p)), static_cast<std::int32_t>(u32(p + 4)));
          break;
        // Reached by FLOAT and DOUBLE, which have a size but no number format here.
        default: out += "?"; break;
      }
    }
    // A SHORT entry with count 100 yields 64 numbers followed by this mark.
    if (e.count > n) out += ", ...";
    return out;
  }

 private:
  // The bytes 01 02 read as 0x0201 in little-endian data and 0x0102 in big-endian data.
  std::uint16_t u16(const std::uint8_t* p) const {
    return little_ ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return little_ ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                      std::uint32_t{p[3]} << 24)
                   : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                      std::uint32_t{p[3]});
  }

  ByteSource& src_;
  std::uint64_t base_ = 0;
  bool little_ = true;
};

// With duplicate tags the first entry wins. The pointer refers into the vector, so it is valid
// only while that vector lives unchanged.
const Entry* find(const std::vector<Entry>& entries, std::uint16_t tag) {
  for (const auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Cuts the value at its first NUL, then rewrites a date as "2024:05:01 12:30:00" to "2024-05-01
// 12:30:00". Other text is returned in quotes, so it can be told from a date.
std::string render_exif_text(std::span<const std::uint8_t> value) {
  std::size_t len = 0;
  while (len < value.size() && value[len] != 0) ++len;
  const auto t = value.first(len);
  static constexpr std::string_view kShape = "dddd:dd:dd dd:dd:dd";
  bool well_formed = t.size() == kShape.size();
  for (std::size_t i = 0; well_formed && i < kShape.size(); ++i) {
    // A 'd' in the shape stands for one digit and other characters must match exactly. Ranges are
    // not checked, so month 99 still counts as well formed.
    well_formed = kShape[i] == 'd' ? is_digit(t[i]) : t[i] == static_cast<std::uint8_t>(kShape[i]);
  }
  const std::string_view raw(reinterpret_cast<const char*>(t.data()), t.size());
  if (well_formed) {
    return fmt::format("{}-{}-{} {}", raw.substr(0, 4), raw.substr(5, 2), raw.substr(8, 2), raw.substr(11));
  }
  return "\"" + text::lossy_utf8(raw) + "\"";
}

Result<ExifFields> parse_tiff_exif(ByteSource& tiff) {
  std::uint64_t base = 0;
  std::array<std::uint8_t, 6> prefix{};
  // TIFF offsets count from the TIFF header, so a skipped prefix has to move the base by its 6
  // bytes. A block too short for the prefix keeps base 0 and is left for header() to judge.
  if (tiff.read(0, prefix) && std::memcmp(prefix.data(), "Exif\0\0", 6) == 0) base = 6;
  TiffReader reader(tiff);
  auto ifd0_offset = reader.header(base);
  if (!ifd0_offset) return std::unexpected(ifd0_offset.error());
  auto ifd0 = reader.directory(*ifd0_offset);
  if (!ifd0) return std::unexpected(ifd0.error());

  ExifFields fields;
  if (const Entry* e = find(*ifd0, kTagOrientation)) {
    // Values outside 1 to 8 leave the field at its default instead of failing the parse.
    if (auto v = reader.first_integer(*e); v && *v >= 1 && *v <= 8) fields.orientation = static_cast<std::uint16_t>(*v);
  }
  // A date whose value cannot be read still counts as present, so that a broken
  // DateTimeOriginal does not fall back to DateTime.
  if (const Entry* e = find(*ifd0, kTagDateTime)) fields.date_time = reader.render(*e).value_or("");
  if (const Entry* e = find(*ifd0, kTagExifIfd)) {
    // Only LONG and IFD entries are followed; a BYTE or SHORT would also yield an integer. An
    // unreadable Exif IFD is passed over, so the IFD0 fields are still returned.
    if (auto offset = reader.first_integer(*e); offset && (e->type == 4 || e->type == 13)) {
      if (auto exif_ifd = reader.directory(*offset)) {
        if (const Entry* d = find(*exif_ifd, kTagDateTimeOriginal))
          fields.date_time_original = reader.render(*d).value_or("");
      }
    }
  }
  return fields;
}

}  // namespace process::detail

namespace process {

// Expects the TIFF block itself, with or without the "Exif" prefix; a whole photo goes through
// read_exif_bytes, which looks for the container first.
Result<ExifFields> parse_exif(std::span<const std::uint8_t> tiff) {
  detail::MemorySource src(tiff);
  return detail::parse_tiff_exif(src);
}

Result<ExifFields> read_exif_bytes(std::span<const std::uint8_t> bytes) {
  detail::MemorySource src(bytes);
  return detail::find_and_parse_exif(src);
}

Result<ExifFields> read_exif_file(const std::filesystem::path& path) {
  std::string error;
  detail::BufferedFileSource src(path, error);
  if (!src.is_open()) return std::unexpected(error);
  return detail::find_and_parse_exif(src);
}

}  // namespace process
