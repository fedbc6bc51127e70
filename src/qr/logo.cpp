// The logo's resampling: Lanczos3 on straight RGBA through the photo resizer.
#include "process/process.hpp"
#include "qr/qr_internal.hpp"

namespace qr::detail {

Result<Rgba> resize_logo(const Rgba& logo, std::uint32_t side) {
  auto scaled = process::resize_rgba8(logo.width, logo.height, logo.pixels, side, side);
  if (!scaled) return std::unexpected(scaled.error());
  return Rgba{scaled->width, scaled->height, std::move(scaled->pixels)};
}

}  // namespace qr::detail
