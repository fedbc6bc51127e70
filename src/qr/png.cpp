// PNG in and out through libpng: the logo read as 8-bit straight RGBA (the
// simplified interface), the picture written as 8-bit RGBA.
#include <png.h>

#include <csetjmp>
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

// The picture is runs of whole modules: every pixel row repeats the one above
// it but at module borders, so the "up" filter turns most rows into zeros and
// the fastest deflate level packs them well. That keeps a render, which holds
// the window's thread, at a few milliseconds instead of tens.
struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> bytes;
  std::string error;
  ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void on_error(png_structp png, png_const_charp message) {
  static_cast<WriteState*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
  s->bytes.insert(s->bytes.end(), data, data + length);
}

void on_flush(png_structp) {}

bool write(WriteState& s, const Rgba& picture) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_write_fn(s.png, &s, on_write, on_flush);
  png_set_IHDR(s.png, s.info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(s.png, 1);
  s.bytes.reserve(std::size_t{1} << 17);
  png_write_info(s.png, s.info);
  const std::size_t stride = std::size_t{picture.width} * 4;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    png_write_row(s.png, picture.pixels.data() + y * stride);
  }
  png_write_end(s.png, s.info);
  return true;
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
  WriteState s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (s.png == nullptr) return std::unexpected(std::string("PNG encoder could not start"));
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return std::unexpected(std::string("PNG encoder could not start"));
  if (!write(s, picture)) return std::unexpected(s.error.empty() ? std::string("PNG encoder failed") : s.error);
  return std::move(s.bytes);
}

}  // namespace qr::detail
