// PNG in and out. The logo is read through libpng's simplified interface as
// 8-bit straight RGBA. The picture is written by a small PNG writer of our own,
// because its rows are of three kinds that a general encoder treats alike:
//   - rows equal to the row above (all but one pixel row of every module row):
//     the "up" filter makes them zeros, written here as runs without looking
//     at their bytes again;
//   - rows of flat runs (the first pixel row of a module row, the plate's
//     corners): the "sub" filter makes them zeros but at colour changes,
//     written here as runs and a few literal bytes;
//   - rows with texture (through the logo), and rows whose colour changes
//     every few pixels: filtered with "paeth" and packed by zlib.
// Our parts are deflate blocks with the fixed codes, the zlib parts blocks of
// its own; zlib is flushed completely before each of ours, so that none of its
// blocks refers back across one of ours.
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "qr/qr_internal.hpp"

namespace qr::detail {
namespace {

// Frees libpng's read state on every path.
struct ImageGuard {
  png_image image{};
  ImageGuard() { image.version = PNG_IMAGE_VERSION; }
  ~ImageGuard() { png_image_free(&image); }
  ImageGuard(const ImageGuard&) = delete;
  ImageGuard& operator=(const ImageGuard&) = delete;
  std::string error() const { return image.message[0] != '\0' ? image.message : "PNG library failed"; }
};

// ---------------------------------------------------------------------------
// Deflate with the fixed codes: literals and runs of zero bytes (a match at
// distance 1 after a literal zero).

// Bits as they go into the stream: the first bit in the lowest place.
struct Code {
  std::uint32_t bits = 0;
  int length = 0;
};

constexpr std::uint32_t reversed(std::uint32_t code, int length) {
  std::uint32_t r = 0;
  for (int i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

constexpr std::array<Code, 256> kLiteral = [] {
  std::array<Code, 256> t{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    t[v] = v < 144 ? Code{reversed(0x30 + v, 8), 8} : Code{reversed(0x190 + v - 144, 9), 9};
  }
  return t;
}();

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;

// A copy of `length` bytes from distance 1: length code, its extra bits and
// distance code 0 (five zero bits).
constexpr std::array<Code, kMaxMatch + 1> kRepeat = [] {
  constexpr int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<Code, kMaxMatch + 1> t{};
  for (int length = kMinMatch; length <= kMaxMatch; ++length) {
    int i = 28;
    while (base[i] > length) --i;
    const int symbol = 257 + i;
    Code c = symbol < 280 ? Code{reversed(static_cast<std::uint32_t>(symbol - 256), 7), 7}
                          : Code{reversed(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8), 8};
    c.bits |= static_cast<std::uint32_t>(length - base[i]) << c.length;
    c.length += extra[i] + 5;
    t[static_cast<std::size_t>(length)] = c;
  }
  return t;
}();

constexpr Code kEndOfBlock{0, 7};
constexpr Code kFixedBlock{0b010, 3};       // not the last block; fixed codes
constexpr Code kLastFixedBlock{0b011, 3};   // the last block; fixed codes
constexpr Code kStoredBlock{0b000, 3};      // not the last block; stored

// Adler-32 kept as its two sums, so that a run of zero bytes is one step.
// The sums are reduced every 2^20 steps: until then a stays below 2^29 and b
// grows by less than 2^32 a step, far from overflowing 64 bits.
struct Adler {
  std::uint64_t a = 1;
  std::uint64_t b = 0;
  std::uint32_t steps = 0;
  static constexpr std::uint64_t kBase = 65521;
  static constexpr std::uint32_t kStepsPerReduction = 1u << 20;

  void byte(std::uint8_t v) {
    a += v;
    b += a;
    step();
  }
  void zeros(std::uint64_t n) {
    b += (n % kBase) * (a % kBase);
    step();
  }
  std::uint32_t value() {
    reduce();
    return static_cast<std::uint32_t>(b << 16 | a);
  }
  void set(std::uint32_t v) {
    a = v & 0xFFFF;
    b = v >> 16;
  }

 private:
  void step() {
    if (++steps == kStepsPerReduction) reduce();
  }
  void reduce() {
    a %= kBase;
    b %= kBase;
    steps = 0;
  }
};

enum Filter : std::uint8_t { kSub = 1, kUp = 2, kPaeth = 4 };

// The zlib stream of the image data.
class ImageData {
 public:
  explicit ImageData(std::size_t stride) : stride_(stride) {
    out_.reserve(std::size_t{1} << 17);
    out_.push_back(0x78);  // deflate, 32 KiB window
    out_.push_back(0x01);  // no preset dictionary, fastest; header check bits
  }
  ~ImageData() {
    if (zlib_open_) deflateEnd(&zlib_);
  }
  ImageData(const ImageData&) = delete;
  ImageData& operator=(const ImageData&) = delete;

  // Each row of the picture in order.
  Result<void> add_row(const std::uint8_t* row, const std::uint8_t* above) {
    const auto width = stride_ / 4;
    if (above != nullptr && std::memcmp(row, above, stride_) == 0) {
      if (auto r = leave_zlib(); !r) return r;
      repeated_row();
    } else if (wants_zlib(row, width)) {
      if (auto r = texture_row(row, above); !r) return r;
    } else {
      if (auto r = leave_zlib(); !r) return r;
      runs_row(row, width);
    }
    return {};
  }

  // The finished stream.
  Result<std::vector<std::uint8_t>> finish() {
    if (auto r = leave_zlib(); !r) return std::unexpected(r.error());
    end_own_block();
    put(kLastFixedBlock);
    put(kEndOfBlock);
    to_byte();
    const std::uint32_t check = adler_.value();
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(check >> shift));
    return std::move(out_);
  }

 private:
  // Texture (two pixels in a row that each differ from the one before), or
  // colour changes so frequent (the small modules of long texts) that zlib's
  // codes, made for the few values such a row repeats, pack it far better
  // than the fixed ones.
  static bool wants_zlib(const std::uint8_t* row, std::size_t width) {
    constexpr std::size_t kPixelsPerChange = 24;
    std::size_t changes = 0;
    bool changed = false;
    for (std::size_t x = 1; x < width; ++x) {
      const bool changes_here = std::memcmp(row + 4 * x, row + 4 * (x - 1), 4) != 0;
      if (changes_here && changed) return true;
      changed = changes_here;
      changes += changes_here;
    }
    return changes * kPixelsPerChange > width;
  }

  void put(Code c) {
    bits_ |= static_cast<std::uint64_t>(c.bits) << count_;
    count_ += c.length;
    if (count_ >= 32) {
      for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(bits_ >> (8 * i)));
      bits_ >>= 32;
      count_ -= 32;
    }
  }

  void to_byte() {
    for (; count_ > 0; count_ -= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
    }
    count_ = 0;
    bits_ = 0;
  }

  void literal(std::uint8_t v) {
    if (!in_own_block_) {
      put(kFixedBlock);
      in_own_block_ = true;
    }
    put(kLiteral[v]);
    adler_.byte(v);
  }

  void zero_bytes(std::size_t n) {
    while (n > 0) {
      literal(0);
      --n;
      while (n >= kMinMatch) {
        std::size_t m = std::min<std::size_t>(n, kMaxMatch);
        if (n - m != 0 && n - m < kMinMatch) m = n - kMinMatch;  // leave a copyable rest
        put(kRepeat[m]);
        adler_.zeros(m);
        n -= m;
      }
    }
  }

  void repeated_row() {
    literal(kUp);
    zero_bytes(stride_);
  }

  // "sub": each byte less the one a pixel before; zero along a run.
  void runs_row(const std::uint8_t* row, std::size_t width) {
    literal(kSub);
    for (int c = 0; c < 4; ++c) literal(row[c]);
    std::size_t zeros = 0;
    for (std::size_t x = 1; x < width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      if (std::memcmp(p, p - 4, 4) == 0) {
        zeros += 4;
        continue;
      }
      zero_bytes(zeros);
      zeros = 0;
      for (int c = 0; c < 4; ++c) literal(static_cast<std::uint8_t>(p[c] - p[c - 4]));
    }
    zero_bytes(zeros);
  }

  void end_own_block() {
    if (!in_own_block_) return;
    put(kEndOfBlock);
    in_own_block_ = false;
  }

  Result<void> texture_row(const std::uint8_t* row, const std::uint8_t* above) {
    if (!zlib_open_) {
      // Raw deflate (the wrapper is ours); runs and Huffman codes only, which
      // suits filtered rows and is by far the quickest. Runs need no hash
      // table, so a small one (memory level 6) is as good and cheaper to clear.
      const int rc = deflateInit2(&zlib_, 6, Z_DEFLATED, -15, 6, Z_RLE);
      if (rc != Z_OK) return std::unexpected(std::string(zError(rc)));
      zlib_open_ = true;
    }
    if (!in_zlib_) {
      // zlib's blocks start on a byte: close ours with an empty stored block.
      if (in_own_block_) {
        end_own_block();
        put(kStoredBlock);
        to_byte();
        for (const std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out_.push_back(b);
      }
      in_zlib_ = true;
    }
    filtered_.resize(stride_ + 1);
    filter_row(row, above, filtered_.data());
    adler_.set(adler32(adler_.value(), filtered_.data(), static_cast<uInt>(filtered_.size())));
    return deflate_some(filtered_.data(), filtered_.size(), Z_NO_FLUSH);
  }

  // Ends a stretch of rows that zlib packed: everything out, on a byte
  // boundary, and nothing after it may refer back into it.
  Result<void> leave_zlib() {
    if (!in_zlib_) return {};
    in_zlib_ = false;
    return deflate_some(nullptr, 0, Z_FULL_FLUSH);
  }

  Result<void> deflate_some(const std::uint8_t* data, std::size_t size, int flush) {
    zlib_.next_in = const_cast<std::uint8_t*>(data);
    zlib_.avail_in = static_cast<uInt>(size);
    std::array<std::uint8_t, 1 << 14> chunk;
    do {
      zlib_.next_out = chunk.data();
      zlib_.avail_out = static_cast<uInt>(chunk.size());
      const int rc = deflate(&zlib_, flush);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(std::string(zError(rc)));
      out_.insert(out_.end(), chunk.data(), chunk.data() + (chunk.size() - zlib_.avail_out));
    } while (zlib_.avail_out == 0);
    return {};
  }

  // "paeth" (of the pixels left, above and above-left, the one nearest their
  // gradient), or "sub" on the first row. Branch-free, for the vectoriser.
  void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out) const {
    const std::size_t n = stride_;  // a local, which the stores below cannot change
    out[0] = above == nullptr ? kSub : kPaeth;
    ++out;
    if (above == nullptr) {
      for (std::size_t i = 0; i < 4; ++i) out[i] = row[i];
      for (std::size_t i = 4; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
      return;
    }
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);  // nothing to the left
    for (std::size_t i = 4; i < n; ++i) {
      using Small = std::int16_t;  // wide enough, and twice the lanes of int
      const Small left = row[i - 4];
      const Small up = above[i];
      const Small corner = above[i - 4];
      const Small along_up = static_cast<Small>(up - corner);
      const Small along_left = static_cast<Small>(left - corner);
      const Small both = static_cast<Small>(along_up + along_left);
      const Small to_left = along_up < 0 ? static_cast<Small>(-along_up) : along_up;
      const Small to_up = along_left < 0 ? static_cast<Small>(-along_left) : along_left;
      const Small to_corner = both < 0 ? static_cast<Small>(-both) : both;
      const Small guess = to_left <= to_up && to_left <= to_corner ? left : to_up <= to_corner ? up : corner;
      out[i] = static_cast<std::uint8_t>(row[i] - guess);
    }
  }

  std::size_t stride_;
  std::vector<std::uint8_t> out_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  bool in_own_block_ = false;
  Adler adler_;
  z_stream zlib_{};
  bool zlib_open_ = false;
  bool in_zlib_ = false;
  std::vector<std::uint8_t> filtered_;
};

// ---------------------------------------------------------------------------
// Chunks.

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t checked_from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, out.data() + checked_from, static_cast<uInt>(out.size() - checked_from))));
}

}  // namespace

Result<Rgba> decode_png_rgba(std::span<const std::uint8_t> png) {
  // The format is told by the content; only PNG is a logo format here.
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return std::unexpected(std::string("Not a PNG file"));
  ImageGuard g;
  if (!png_image_begin_read_from_memory(&g.image, png.data(), png.size())) return std::unexpected(g.error());
  g.image.format = PNG_FORMAT_RGBA;
  Rgba out{g.image.width, g.image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(g.image))};
  if (!png_image_finish_read(&g.image, nullptr, out.pixels.data(), 0, nullptr)) return std::unexpected(g.error());
  return out;
}

Result<std::vector<std::uint8_t>> encode_png_rgba(const Rgba& picture) {
  // Up to 1 GiB of pixels, so that the image data fits one chunk even when
  // nothing packs.
  constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
  if (pixels == 0 || pixels > kMaxBytes / 4 || picture.pixels.size() != pixels * 4) {
    return std::unexpected(std::string("PNG encoder: invalid picture size"));
  }
  const std::size_t stride = std::size_t{picture.width} * 4;
  ImageData data(stride);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + y * stride;
    if (auto r = data.add_row(row, y > 0 ? row - stride : nullptr); !r) return std::unexpected(r.error());
  }
  auto idat = data.finish();
  if (!idat) return idat;

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.reserve(idat->size() + 64);
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(picture.width >> (24 - 8 * i));
    header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(picture.height >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA; compression, filter method and interlacing all 0
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", *idat);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace qr::detail
