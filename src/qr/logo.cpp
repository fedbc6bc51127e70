// The logo's resampling, kept in one place so the picture code does not care
// which resizer serves.
#include <cstring>

#include "process/resize_internal.hpp"
#include "qr/qr_internal.hpp"

namespace qr::detail {

Result<Rgba> resize_logo(const Rgba& logo, std::uint32_t side) {
  // Colour and alpha go through the photo resizer separately (alpha as a grey
  // picture), so both get the same Lanczos3 weights and rounding.
  const std::size_t count = std::size_t{logo.width} * logo.height;
  if (logo.pixels.size() != count * 4) return std::unexpected(std::string("Logo pixel buffer is damaged"));
  std::vector<std::uint8_t> colour(count * 3), alpha(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&colour[i * 3], &logo.pixels[i * 4], 3);
    std::memset(&alpha[i * 3], logo.pixels[i * 4 + 3], 3);
  }
  const std::uint32_t edge = side;
  auto c = process::detail::resize_rgb8_from(logo.width, logo.height, colour, edge);
  if (!c) return std::unexpected(c.error());
  auto a = process::detail::resize_rgb8_from(logo.width, logo.height, alpha, edge);
  if (!a) return std::unexpected(a.error());
  Rgba out{c->width, c->height, std::vector<std::uint8_t>(std::size_t{c->width} * c->height * 4)};
  for (std::size_t i = 0; i < std::size_t{c->width} * c->height; ++i) {
    std::memcpy(&out.pixels[i * 4], &c->pixels[i * 3], 3);
    out.pixels[i * 4 + 3] = a->pixels[i * 3];
  }
  return out;
}

}  // namespace qr::detail
