// Turning stored pixels upright. The mirrorings and the half turn stay in the
// same buffer; the quarter turns need a second buffer and walk the source in
// tiles so that both reads and writes stay in cache.
#include <algorithm>
#include <cstring>

#include "process/decoders.hpp"

namespace process::detail {
namespace {

void mirror_rows(DecodedImage& im) {
  const std::size_t w = im.width;
  for (std::size_t y = 0; y < im.height; ++y) {
    std::uint8_t* row = im.pixels.data() + y * w * 3;
    for (std::size_t a = 0, b = w - 1; a < b; ++a, --b) {
      std::swap_ranges(row + a * 3, row + a * 3 + 3, row + b * 3);
    }
  }
}

void flip_vertically(DecodedImage& im) {
  const std::size_t stride = std::size_t{im.width} * 3;
  for (std::size_t a = 0, b = im.height - 1; a < b && b < im.height; ++a, --b) {
    std::swap_ranges(im.pixels.data() + a * stride, im.pixels.data() + (a + 1) * stride, im.pixels.data() + b * stride);
  }
}

// Orientations 5 to 8: destination (dx, dy) in a height x width image.
void quarter_turn(DecodedImage& im, std::uint16_t orientation) {
  const std::size_t w = im.width, h = im.height;
  const std::size_t dw = h;  // destination width
  std::vector<std::uint8_t> out(im.pixels.size());
  constexpr std::size_t kTile = 64;
  for (std::size_t y0 = 0; y0 < h; y0 += kTile) {
    for (std::size_t x0 = 0; x0 < w; x0 += kTile) {
      const std::size_t y1 = std::min(h, y0 + kTile), x1 = std::min(w, x0 + kTile);
      for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* src = im.pixels.data() + (y * w) * 3;
        for (std::size_t x = x0; x < x1; ++x) {
          std::size_t dx = 0, dy = 0;
          switch (orientation) {
            case 5:
              dx = y;
              dy = x;
              break;  // transpose
            case 6:
              dx = h - 1 - y;
              dy = x;
              break;  // quarter turn clockwise
            case 7:
              dx = h - 1 - y;
              dy = w - 1 - x;
              break;  // transverse
            default:
              dx = y;
              dy = w - 1 - x;
              break;  // 8: quarter turn anticlockwise
          }
          std::uint8_t* d = out.data() + (dy * dw + dx) * 3;
          d[0] = src[x * 3];
          d[1] = src[x * 3 + 1];
          d[2] = src[x * 3 + 2];
        }
      }
    }
  }
  im.pixels = std::move(out);
  std::swap(im.width, im.height);
}

}  // namespace

void apply_orientation(DecodedImage& image, std::uint16_t orientation) {
  if (image.width == 0 || image.height == 0) return;
  switch (orientation) {
    case 2: mirror_rows(image); break;
    case 3:
      mirror_rows(image);
      flip_vertically(image);
      break;
    case 4: flip_vertically(image); break;
    case 5:
    case 6:
    case 7:
    case 8: quarter_turn(image, orientation); break;
    default: break;
  }
}

}  // namespace process::detail
