// PNG in and out through libpng's in-memory interface: the logo read as
// 8-bit straight RGBA, the picture written as 8-bit RGBA.
#include <png.h>

#include <cstring>

#include "qr/qr_internal.hpp"

namespace qr::detail {
namespace {

// Frees libpng's read state on every path.
struct ImageGuard {
  png_image image{};
  ImageGuard() {
    image.version = PNG_IMAGE_VERSION;
  }
  ~ImageGuard() { png_image_free(&image); }
  ImageGuard(const ImageGuard&) = delete;
  ImageGuard& operator=(const ImageGuard&) = delete;
  std::string error() const { return image.message[0] != '\0' ? image.message : "PNG library failed"; }
};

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
  ImageGuard g;
  g.image.width = picture.width;
  g.image.height = picture.height;
  g.image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(g.image, size, 0, picture.pixels.data(), 0, nullptr)) {
    return std::unexpected(g.error());
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&g.image, bytes.data(), &size, 0, picture.pixels.data(), 0, nullptr)) {
    return std::unexpected(g.error());
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace qr::detail
