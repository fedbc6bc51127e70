// Turning stored rows upright as a decoder writes them. Mirrorings and the half
// turn work on the band in place, inside the image; a quarter turn copies each
// band from its buffer into the image's columns, a band of rows at a time, so
// both the reads and the writes stay in cache.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "process/decoders.hpp"

namespace process::detail {
namespace {

// Libraries' small tables, stacks and decompression state beyond what each decoder counts.
constexpr std::uint64_t kLibrarySlack = 1ull << 20;

void mirror_row(std::uint8_t* row, std::size_t width) {
  for (std::size_t a = 0, b = width - 1; a < b; ++a, --b) std::swap_ranges(row + a * 3, row + a * 3 + 3, row + b * 3);
}

void reverse_rows(std::uint8_t* first, std::size_t rows, std::size_t stride) {
  for (std::size_t a = 0, b = rows - 1; a < b && b < rows; ++a, --b) {
    std::swap_ranges(first + a * stride, first + (a + 1) * stride, first + b * stride);
  }
}

}  // namespace

UprightWriter::UprightWriter(std::uint32_t stored_width, std::uint32_t stored_height, std::uint16_t orientation,
                             std::uint32_t band_rows)
    : stored_width_(stored_width),
      stored_height_(stored_height),
      orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1),
      band_rows_(std::clamp<std::uint32_t>(band_rows, 1, std::max<std::uint32_t>(stored_height, 1))) {}

std::uint64_t UprightWriter::working_bytes() const {
  const std::uint64_t image = std::uint64_t{stored_width_} * stored_height_ * 3;
  return image + (quarter_turn() ? std::uint64_t{band_rows_} * stride() : 0);
}

void UprightWriter::start(DecodedImage& image) {
  image_ = &image;
  image.width = width();
  image.height = height();
  image.pixels.resize(std::size_t{stored_width_} * stored_height_ * 3);
  if (quarter_turn()) band_.resize(std::size_t{band_rows_} * stride());
}

std::uint8_t* UprightWriter::open(std::uint32_t y, std::uint32_t rows) {
  assert(image_ != nullptr && rows >= 1 && rows <= band_rows_ && y <= stored_height_ - rows);
  open_y_ = y;
  open_rows_ = rows;
  return quarter_turn() ? band_.data() : rows_in_image();
}

std::uint8_t* UprightWriter::rows_in_image() {
  // Half turn and vertical flip: the band lands on the rows it ends up on, still in stored order.
  const bool flipped = orientation_ == 3 || orientation_ == 4;
  const std::size_t first = flipped ? std::size_t{stored_height_} - open_y_ - open_rows_ : open_y_;
  return image_->pixels.data() + first * stride();
}

void UprightWriter::close() {
  const std::size_t w = stored_width_, rows = open_rows_;
  if (!quarter_turn()) {
    std::uint8_t* band = rows_in_image();
    if (orientation_ == 2 || orientation_ == 3) {
      for (std::size_t r = 0; r < rows; ++r) mirror_row(band + r * stride(), w);
    }
    if (orientation_ == 3 || orientation_ == 4) reverse_rows(band, rows, stride());
    return;
  }
  // Stored (x, y) goes to upright column dx, row dy of a picture stored_height wide:
  // 5 transposes (dx = y, dy = x), 6 turns clockwise (dx = h-1-y, dy = x),
  // 7 transverses (dx = h-1-y, dy = w-1-x), 8 turns anticlockwise (dx = y, dy = w-1-x).
  const std::size_t h = stored_height_, upright_stride = h * 3;
  const bool columns_forward = orientation_ == 5 || orientation_ == 8;
  const bool rows_forward = orientation_ == 5 || orientation_ == 6;
  std::uint8_t* out = image_->pixels.data();
  for (std::size_t x = 0; x < w; ++x) {
    std::uint8_t* upright_row = out + (rows_forward ? x : w - 1 - x) * upright_stride;
    const std::uint8_t* s = band_.data() + x * 3;
    for (std::size_t r = 0; r < rows; ++r, s += stride()) {
      const std::size_t y = open_y_ + r;
      std::memcpy(upright_row + (columns_forward ? y : h - 1 - y) * 3, s, 3);
    }
  }
}

Result<void> admit(const DecodeTarget& target, const UprightWriter& writer, Bytes file, std::uint64_t library_bytes) {
  if (target.gate == nullptr || !*target.gate) return {};
  const PixelNeeds needs{writer.width(), writer.height(),
                         writer.working_bytes() + library_bytes + file.size() + kLibrarySlack};
  return (*target.gate)(needs);
}

}  // namespace process::detail
