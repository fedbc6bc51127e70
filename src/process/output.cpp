// The outputs made from one decoded photo: a resized JPEG written to a file,
// and an in-memory thumbnail for the UI.
#include "platform/platform.hpp"
#include "process/resize_internal.hpp"

namespace process {
namespace {

constexpr float kThumbnailQuality = 80.0f;

}  // namespace

namespace detail {

Result<WrittenJpeg> encode_and_write(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                                     float quality, const std::optional<std::string>& icc_profile,
                                     const std::filesystem::path& path) {
  auto jpeg = encode_jpeg(width, height, pixels, quality, icc_profile);
  if (!jpeg) return std::unexpected(jpeg.error());
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  if (auto ec = platform::write_file(path, bytes)) return std::unexpected(platform::error_text(ec));
  return WrittenJpeg{width, height, jpeg->size()};
}

}  // namespace detail

Result<WrittenJpeg> resize_encode_write(const DecodedImage& image, std::uint32_t long_edge, float quality,
                                        const std::filesystem::path& path) {
  // Reading the decoded pixels in place is the same as resizing a copy of them,
  // without copying a full-size photo per output.
  auto resized = detail::resize_decoded(image, long_edge);
  if (!resized) return std::unexpected(resized.error());
  return detail::encode_and_write(resized->width, resized->height, resized->pixels, quality, image.icc_profile, path);
}

Result<std::vector<std::uint8_t>> make_thumbnail(const std::filesystem::path& path, std::uint32_t long_edge) {
  auto image = decode_image(path);
  if (!image) return std::unexpected(image.error());
  auto resized = detail::resize_decoded(*image, long_edge);
  if (!resized) return std::unexpected(resized.error());
  return encode_jpeg(resized->width, resized->height, resized->pixels, kThumbnailQuality, image->icc_profile);
}

}  // namespace process
