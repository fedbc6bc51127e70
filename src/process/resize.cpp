// Separable Lanczos3 on 8-bit RGB, and on RGBA with straight alpha (the QR
// picture's logo), where alpha is one more channel under the same weights. The
// filter is widened by the shrink factor so a large reduction averages every
// source pixel instead of aliasing. Weights are 14-bit fixed point whose sum is
// exactly one, so flat areas stay flat; sums are exact 32-bit integers,
// rounded to a byte after each pass.
//
// The vertical pass runs first, over whole rows. The horizontal pass takes
// sixteen of its rows at a time, laid side by side so that each source column
// holds the sixteen rows' pixels as one run of bytes: then both passes are the
// same multiply-add over runs of bytes (weighted_rows), with no image-sized
// buffer between them. Working buffers belong to the thread and are kept from
// photo to photo: fresh ones cost a page fault and a zero fill per page, every
// photo.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "process/resize_internal.hpp"

namespace process {
namespace {

constexpr std::int32_t kOne = 1 << detail::kWeightBits;
constexpr double kSupport = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0; }

// Rows the horizontal pass takes at once.
constexpr int kBandRows = 16;

// Copies one C-byte pixel; four bytes at once where the byte after the pixel
// may be overwritten (it is written again later) and may be read.
template <int C>
inline void copy_pixel(std::uint8_t* to, const std::uint8_t* from, bool spill) {
  if (C == 4 || spill) {
    std::memcpy(to, from, 4);
  } else {
    std::memcpy(to, from, C);
  }
}

// Lays `count` rows of w pixels side by side: column x of the band holds the
// pixel x of each row in turn (kBandRows x C bytes); missing rows are zeros.
template <int C>
void interleave_rows(const std::uint8_t* const* rows, int count, std::uint32_t w, std::uint8_t* band) {
  constexpr std::size_t kLanes = std::size_t{kBandRows} * C;
  for (int r = 0; r < kBandRows; ++r) {
    std::uint8_t* lane = band + static_cast<std::size_t>(r) * C;
    if (r >= count) {
      for (std::uint32_t x = 0; x < w; ++x, lane += kLanes) std::memset(lane, 0, C);
      continue;
    }
    // The spill lands on the next row's pixel, written next; the last row's
    // would land on the next column's first row, and the last pixel's would be
    // read past the row.
    const bool spill = r + 1 < kBandRows;
    const std::uint8_t* row = rows[r];
    for (std::uint32_t x = 0; x + 1 < w; ++x, lane += kLanes, row += C) copy_pixel<C>(lane, row, spill);
    std::memcpy(lane, row, C);
  }
}

// The inverse for the filtered band: its column x goes to pixel x of each of the `count` rows.
template <int C>
void split_rows(const std::uint8_t* band, std::uint32_t w, int count, std::uint8_t* const* rows) {
  constexpr std::size_t kLanes = std::size_t{kBandRows} * C;
  for (int r = 0; r < count; ++r) {
    const std::uint8_t* lane = band + static_cast<std::size_t>(r) * C;
    std::uint8_t* row = rows[r];
    // Left to right, each spill lands on the next pixel before it is written; the last pixel has none.
    for (std::uint32_t x = 0; x + 1 < w; ++x, lane += kLanes, row += C) copy_pixel<C>(row, lane, true);
    std::memcpy(row, lane, C);
  }
}

// The horizontal pass over bands of rows; row_of(y, r) gives source row y, the r-th of its band.
template <int C, class RowOf>
void horizontal_bands(RowOf&& row_of, std::uint32_t in_w, std::uint32_t h, std::uint32_t out_w, std::uint8_t* out) {
  constexpr std::size_t kLanes = std::size_t{kBandRows} * C;
  const detail::FilterTaps filter = detail::lanczos3_taps(in_w, out_w);
  thread_local detail::Scratch in_scratch, out_scratch;
  std::uint8_t* in_band = in_scratch.get(std::size_t{in_w} * kLanes);
  std::uint8_t* out_band = out_scratch.get(std::size_t{out_w} * kLanes);
  const std::size_t out_stride = std::size_t{out_w} * C;
  for (std::uint32_t y0 = 0; y0 < h; y0 += kBandRows) {
    const int count = static_cast<int>(std::min<std::uint32_t>(kBandRows, h - y0));
    const std::uint8_t* rows[kBandRows] = {};
    std::uint8_t* targets[kBandRows] = {};
    for (int r = 0; r < count; ++r) {
      const std::uint32_t y = y0 + static_cast<std::uint32_t>(r);
      rows[r] = row_of(y, r);
      targets[r] = out + std::size_t{y} * out_stride;
    }
    interleave_rows<C>(rows, count, in_w, in_band);
    detail::weighted_columns(in_band, kLanes, filter, out_band);
    split_rows<C>(out_band, out_w, count, targets);
  }
}

// Output row y of the vertical pass from the rows of `src` (stride bytes each).
inline void vertical_row(const detail::FilterTaps& filter, std::uint32_t y, const std::uint8_t* src,
                         std::size_t stride, std::uint8_t* out) {
  detail::weighted_rows(src + filter.first[y] * stride, stride, filter.weights.data() + std::size_t{y} * filter.stride,
                        filter.count[y], stride, out);
}

template <int C>
void resample(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
              std::uint32_t out_h, std::uint8_t* out) {
  const std::size_t stride = std::size_t{width} * C;
  if (out_h == height && out_w == width) {
    std::memcpy(out, src, stride * height);
  } else if (out_w == width) {
    const detail::FilterTaps filter = detail::lanczos3_taps(height, out_h);
    for (std::uint32_t y = 0; y < out_h; ++y) vertical_row(filter, y, src, stride, out + y * stride);
  } else if (out_h == height) {
    horizontal_bands<C>([&](std::uint32_t y, int) { return src + y * stride; }, width, height, out_w, out);
  } else {
    // Both passes, a band at a time: the vertical pass makes kBandRows rows of
    // full width, the horizontal pass shrinks them at once.
    const detail::FilterTaps filter = detail::lanczos3_taps(height, out_h);
    thread_local detail::Scratch band_scratch;
    std::uint8_t* band = band_scratch.get(stride * kBandRows);
    const auto vertical = [&](std::uint32_t y, int r) -> const std::uint8_t* {
      std::uint8_t* row = band + static_cast<std::size_t>(r) * stride;
      vertical_row(filter, y, src, stride, row);
      return row;
    };
    horizontal_bands<C>(vertical, width, out_h, out_w, out);
  }
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> target_size(std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t long_edge) {
  if (long_edge == 0 || std::max(width, height) <= long_edge) return std::pair{width, height};
  if (width == 0 || height == 0) return std::unexpected("Image dimensions are invalid");
  auto scaled = [&](std::uint32_t side, std::uint32_t other) {
    const double v = std::round(static_cast<double>(side) * long_edge / other);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
  };
  if (width < height) return std::pair{scaled(width, height), long_edge};
  return std::pair{long_edge, scaled(height, width)};
}

namespace detail {

FilterTaps lanczos3_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kSupport * filter_scale;
  const int taps = std::min<int>(static_cast<int>(std::ceil(support)) * 2 + 1, static_cast<int>(in));
  FilterTaps k;
  k.stride = static_cast<std::uint32_t>(taps);
  k.first.resize(out);
  k.count.resize(out);
  k.weights.assign(std::size_t{out} * k.stride, 0);
  std::vector<double> w(k.stride);
  std::vector<std::int16_t> q(k.stride);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
    const int hi = std::min(static_cast<int>(in), static_cast<int>(std::floor(center + support + 0.5)));
    const int count = std::min(hi - lo, taps);
    // Windows are shifted inwards at the right edge so every one has `taps` source pixels.
    const int first = std::min(lo, static_cast<int>(in) - taps);
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int j = 0; j < count; ++j) {
      const double v = lanczos3((lo + j - center + 0.5) / filter_scale);
      w[lo - first + j] = v;
      sum += v;
    }
    std::int32_t qsum = 0;
    int biggest = lo - first;
    for (int j = 0; j < taps; ++j) {
      const double v = sum != 0 ? w[j] / sum : 0;
      q[j] = static_cast<std::int16_t>(std::lround(v * kOne));
      qsum += q[j];
      if (q[j] > q[biggest]) biggest = j;
    }
    q[biggest] = static_cast<std::int16_t>(q[biggest] + (kOne - qsum));
    // Zero weights at the ends add nothing: the window is cut to the nonzero ones.
    int lead = 0, last = taps - 1;
    while (lead < last && q[lead] == 0) ++lead;
    while (last > lead && q[last] == 0) --last;
    k.first[i] = static_cast<std::uint32_t>(first + lead);
    k.count[i] = static_cast<std::uint32_t>(last - lead + 1);
    std::copy(q.begin() + lead, q.begin() + last + 1, k.weights.begin() + std::size_t{i} * k.stride);
  }
  return k;
}

std::uint8_t* Scratch::get(std::size_t bytes) {
  if (bytes > capacity_) {
    data_.reset();                         // the old buffer goes before the larger one is taken
    data_.reset(new std::uint8_t[bytes]);  // uninitialised: every byte is written before it is read
    capacity_ = bytes;
  }
  return data_.get();
}

void resample_rgb8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                   std::uint32_t out_h, std::uint8_t* out) {
  resample<3>(src, width, height, out_w, out_h, out);
}

void resample_rgba8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                    std::uint32_t out_h, std::uint8_t* out) {
  resample<4>(src, width, height, out_w, out_h, out);
}

Result<ResizedView> resize_decoded(const DecodedImage& image, std::uint32_t long_edge) {
  auto size = target_size(image.width, image.height, long_edge);
  if (!size) return std::unexpected(size.error());
  const auto [out_w, out_h] = *size;
  if (out_w == image.width && out_h == image.height) return ResizedView{out_w, out_h, image.pixels};
  if (image.pixels.size() != std::size_t{image.width} * image.height * 3) {
    return std::unexpected("Pixel buffer size does not match the image dimensions");
  }
  thread_local Scratch output;
  const std::size_t bytes = std::size_t{out_w} * out_h * 3;
  std::uint8_t* out = output.get(bytes);
  resample_rgb8(image.pixels.data(), image.width, image.height, out_w, out_h, out);
  return ResizedView{out_w, out_h, std::span<const std::uint8_t>(out, bytes)};
}

}  // namespace detail

Result<ResizedImage> resize_rgba8(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                                  std::uint32_t out_w, std::uint32_t out_h) {
  if (width == 0 || height == 0 || out_w == 0 || out_h == 0) return std::unexpected("Image dimensions are invalid");
  if (pixels.size() != std::size_t{width} * height * 4) {
    return std::unexpected("Pixel buffer size does not match the image dimensions");
  }
  std::vector<std::uint8_t> out(std::size_t{out_w} * out_h * 4);
  detail::resample_rgba8(pixels.data(), width, height, out_w, out_h, out.data());
  return ResizedImage{out_w, out_h, std::move(out)};
}

Result<ResizedImage> resize_rgb8_to_long_edge(std::uint32_t width, std::uint32_t height,
                                              std::vector<std::uint8_t>&& pixels, std::uint32_t long_edge) {
  auto size = target_size(width, height, long_edge);
  if (!size) return std::unexpected(size.error());
  const auto [out_w, out_h] = *size;
  if (out_w == width && out_h == height) return ResizedImage{width, height, std::move(pixels)};
  // Taken over: the full-size pixels go when the resize returns, not with the caller's variable.
  const std::vector<std::uint8_t> source = std::move(pixels);
  if (source.size() != std::size_t{width} * height * 3) {
    return std::unexpected("Pixel buffer size does not match the image dimensions");
  }
  std::vector<std::uint8_t> out(std::size_t{out_w} * out_h * 3);
  detail::resample_rgb8(source.data(), width, height, out_w, out_h, out.data());
  return ResizedImage{out_w, out_h, std::move(out)};
}

Result<ResizedImage> resize_to_long_edge(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>&& pixels,
                                         std::uint32_t long_edge) {
  return resize_rgb8_to_long_edge(width, height, std::move(pixels), long_edge);
}

}  // namespace process
