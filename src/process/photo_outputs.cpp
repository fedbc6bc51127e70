#include "process/process_internal.hpp"

#include "process/resize_internal.hpp"

namespace process {

std::expected<TwoOutputs, std::string> write_two_outputs(const std::filesystem::path& source, const OutputSpec& main,
                                                         const OutputSpec& thumb) {
  auto image = decode_image(source);
  if (!image) return std::unexpected(image.error());
  // The small output first: then the full-size pixels can go as soon as the
  // large output is resized, before its slow encode.
  auto thumb_file = resize_encode_write(*image, thumb.long_edge, thumb.quality, thumb.path);
  if (!thumb_file) return std::unexpected(thumb_file.error());
  auto resized = detail::resize_decoded(*image, main.long_edge);
  if (!resized) return std::unexpected(resized.error());
  // An output as large as the photo is the photo's own pixels: they stay.
  if (resized->pixels.data() != image->pixels.data()) std::vector<std::uint8_t>().swap(image->pixels);
  auto main_file = detail::encode_and_write(resized->width, resized->height, resized->pixels, main.quality,
                                            image->icc_profile, main.path);
  if (!main_file) return std::unexpected(main_file.error());
  return TwoOutputs{*main_file, *thumb_file};
}

}  // namespace process
