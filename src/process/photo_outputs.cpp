#include "process/photo_outputs.hpp"

#include <algorithm>

namespace process {

std::expected<TwoOutputs, std::string> write_two_outputs(const std::filesystem::path& source, const OutputSpec& main,
                                                         const OutputSpec& thumb) {
  DecodeOptions decode;
  if (main.long_edge != 0 && thumb.long_edge != 0) decode.min_long_edge = std::max(main.long_edge, thumb.long_edge);
  auto image = decode_image(source, decode);
  if (!image) return std::unexpected(image.error());
  auto main_file = resize_encode_write(*image, main.long_edge, main.quality, main.path);
  if (!main_file) return std::unexpected(main_file.error());
  auto thumb_file = resize_encode_write(*image, thumb.long_edge, thumb.quality, thumb.path);
  if (!thumb_file) return std::unexpected(thumb_file.error());
  return TwoOutputs{*main_file, *thumb_file};
}

}  // namespace process
