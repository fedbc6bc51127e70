// The resizer reading from pixels it does not own, for callers that make
// several outputs from one decoded photo.
#pragma once

#include "process/process.hpp"

namespace process::detail {

// As resize_rgb8_to_long_edge, leaving `pixels` untouched (copied only when no resize is needed).
Result<ResizedImage> resize_rgb8_from(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                                      std::uint32_t long_edge);

// The image scaled to the long edge, the size computed from the photo's own
// size (full_width/full_height when it was decoded at a reduced scale).
// Leaves the image untouched.
Result<ResizedImage> resize_decoded(const DecodedImage& image, std::uint32_t long_edge);

}  // namespace process::detail
