// PNG through libpng. Every bit depth, colour type and interlacing is turned
// into 8-bit RGB by libpng's own transforms; alpha and tRNS are dropped
// without blending, gamma is left alone (the stored values are kept). Plain
// files are read a band of rows at a time; an interlaced one fills the whole
// picture pass by pass, so it is read as one band (for a quarter turn, that
// band is a second picture, and it counts at the gate).
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>

#include "process/decoders.hpp"

namespace process::detail {
namespace {

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Bytes file;
  std::size_t pos = 0;
  std::string error;
  DecodedImage image;
  std::optional<UprightWriter> writer;
  std::vector<png_bytep> rows;
  ~PngState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void on_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  s->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (length > s->file.size() - s->pos) png_error(png, "PNG data ended early");
  std::memcpy(out, s->file.data() + s->pos, length);
  s->pos += length;
}

bool run(PngState& s, const DecodeTarget& target) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s, on_read);
  png_read_info(s.png, s.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  // The decoded data in its own sample type: a palette gives RGB (RGBA with
  // tRNS), tRNS adds an alpha sample to grey and RGB, and grey below 8 bits
  // unpacks to a byte a sample.
  const bool trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  std::uint64_t samples = png_get_channels(s.png, s.info);
  if (color == PNG_COLOR_TYPE_PALETTE) samples = 3;
  if (trns && !(color & PNG_COLOR_MASK_ALPHA)) samples += 1;
  if (auto ok = check_decoded_size(w, h, samples * (depth > 8 ? 16 : 8)); !ok) {
    s.error = ok.error();
    return false;
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_length = 0;
  if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profile_length) && profile != nullptr) {
    s.image.icc_profile = std::string(reinterpret_cast<const char*>(profile), profile_length);
  }

  // libpng's own rows (the current and the previous, as stored) and the zlib window.
  const std::uint64_t library_bytes = 2 * (std::uint64_t{png_get_rowbytes(s.png, s.info)} + 1) + (64u << 10);

  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (depth == 16) png_set_scale_16(s.png);
  // A palette with tRNS expands to RGBA, so its alpha goes too.
  if ((color & PNG_COLOR_MASK_ALPHA) || trns) png_set_strip_alpha(s.png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s.png);
  const bool interlaced = png_set_interlace_handling(s.png) > 1;
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != std::size_t{w} * 3) {
    s.error = "PNG layout is not supported";
    return false;
  }
  s.writer.emplace(w, h, target.orientation, interlaced ? h : kBandRows);
  const std::uint64_t row_pointers = interlaced ? std::uint64_t{h} * sizeof(png_bytep) : 0;
  if (auto ok = admit(target, *s.writer, s.file, library_bytes + row_pointers); !ok) {
    s.error = ok.error();
    return false;
  }
  s.writer->start(s.image);
  const std::size_t stride = std::size_t{w} * 3;
  if (interlaced) {
    std::uint8_t* band = s.writer->open(0, h);
    s.rows.resize(h);
    for (std::size_t y = 0; y < h; ++y) s.rows[y] = band + y * stride;
    png_read_image(s.png, s.rows.data());
    s.writer->close();
    return true;
  }
  for (std::uint32_t y = 0; y < h; y += kBandRows) {
    const std::uint32_t n = std::min(kBandRows, h - y);
    std::uint8_t* band = s.writer->open(y, n);
    for (std::uint32_t i = 0; i < n; ++i) png_read_row(s.png, band + i * stride, nullptr);
    s.writer->close();
  }
  return true;
}

// libpng takes memory for a text chunk as its header claims, before reading
// it, so a file of a few hundred bytes could make it take gigabytes. The whole
// file is in memory here: a chunk claiming more bytes than the file has left
// is refused before libpng sees it.
bool chunks_fit(Bytes file) {
  std::size_t pos = 8;
  while (file.size() - pos >= 8) {
    const std::uint64_t length = std::uint64_t{file[pos]} << 24 | std::uint64_t{file[pos + 1]} << 16 |
                                 std::uint64_t{file[pos + 2]} << 8 | file[pos + 3];
    const bool end = std::memcmp(file.data() + pos + 4, "IEND", 4) == 0;
    if (length + 12 > file.size() - pos) return end && length == 0;  // a missing IEND checksum is libpng's call
    if (end) return true;
    pos += static_cast<std::size_t>(length) + 12;
  }
  return true;  // a file cut between chunks fails in libpng with its own text
}

}  // namespace

Result<DecodedImage> decode_png(Bytes file, const DecodeTarget& target) {
  if (file.size() >= 8 && !chunks_fit(file)) return std::unexpected("PNG chunk is longer than the file");
  auto s = std::make_unique<PngState>();
  s->file = file;
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s.get(), on_error, on_warning);
  if (s->png == nullptr) return std::unexpected("PNG decoder could not start");
  s->info = png_create_info_struct(s->png);
  if (s->info == nullptr) return std::unexpected("PNG decoder could not start");
  if (!run(*s, target)) return std::unexpected(s->error.empty() ? std::string("PNG file is damaged") : s->error);
  return std::move(s->image);
}

}  // namespace process::detail
