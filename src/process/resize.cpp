// Separable Lanczos3 on 8-bit RGB, and on RGBA with straight alpha (the QR
// picture's logo), where alpha is one more channel under the same weights. The
// filter is widened by the shrink factor so a large reduction averages every
// source pixel instead of aliasing. Weights are 14-bit fixed point whose sum is
// exactly one, so flat areas stay flat; sums are exact 32-bit integers,
// rounded to a byte after each pass.
//
// The vertical pass runs first, a band of sixteen output rows at a time, in
// column tiles so the source rows it reads stay in cache. The horizontal pass
// then takes the band at once: laid out in pairs of columns, sixteen rows'
// pixels side by side, so that each output column is one run of multiply-adds
// over contiguous lanes (resize_simd.cpp has the loops). Nothing of the size
// of the image is held between the passes. Working buffers belong to the
// thread and are kept from photo to photo: fresh ones cost a page fault and a
// zero fill per page, every photo.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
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

// The filter that takes `in` samples to `out`: widened by the shrink factor,
// `taps` samples a window (at most all of them).
struct Filter {
  double scale = 1;
  double filter_scale = 1;
  double support = kSupport;
  int taps = 1;
};

Filter filter_for(std::uint32_t in, std::uint32_t out) {
  Filter f;
  f.scale = static_cast<double>(in) / out;
  f.filter_scale = std::max(f.scale, 1.0);
  f.support = kSupport * f.filter_scale;
  f.taps = std::min<int>(static_cast<int>(std::ceil(f.support)) * 2 + 1, static_cast<int>(in));
  return f;
}

// Output i's weights in fixed point, summing to exactly one, into q[0..taps)
// for samples first + j; returns first.
int window_weights(const Filter& f, std::uint32_t in, std::uint32_t i, std::vector<double>& w, std::int16_t* q) {
  const double center = (i + 0.5) * f.scale;
  const int lo = std::max(0, static_cast<int>(std::floor(center - f.support + 0.5)));
  const int hi = std::min(static_cast<int>(in), static_cast<int>(std::floor(center + f.support + 0.5)));
  const int count = std::min(hi - lo, f.taps);
  // Windows are shifted inwards at the right edge so every one has `taps` source pixels.
  const int first = std::min(lo, static_cast<int>(in) - f.taps);
  std::fill(w.begin(), w.end(), 0.0);
  double sum = 0;
  for (int j = 0; j < count; ++j) {
    const double v = lanczos3((lo + j - center + 0.5) / f.filter_scale);
    w[lo - first + j] = v;
    sum += v;
  }
  std::int32_t qsum = 0;
  int biggest = lo - first;
  for (int j = 0; j < f.taps; ++j) {
    const double v = sum != 0 ? w[j] / sum : 0;
    q[j] = static_cast<std::int16_t>(std::lround(v * kOne));
    qsum += q[j];
    if (q[j] > q[biggest]) biggest = j;
  }
  q[biggest] = static_cast<std::int16_t>(q[biggest] + (kOne - qsum));
  return first;
}

// Output i of k from its window: cut to its first and last nonzero weight
// (zeros add nothing), moved back to an even start if asked, and packed in
// pairs. q[-1] and q[taps] must be readable zeros.
void pair_window(int first, const std::int16_t* q, int taps, bool even_first, detail::PairedTaps& k,
                 std::uint32_t i) {
  int lead = 0, last = taps - 1;
  while (lead < last && q[lead] == 0) ++lead;
  while (last > lead && q[last] == 0) --last;
  int start = first + lead, length = last - lead + 1;
  if (even_first) {
    const int back = start % 2;
    start -= back;
    length = (length + back + 1) / 2 * 2;
  }
  k.first[i] = static_cast<std::uint32_t>(start);
  k.count[i] = static_cast<std::uint32_t>(length);
  const std::int16_t* from = q + (start - first);
  for (int j = 0; j < (length + 1) / 2; ++j) {
    k.pairs[std::size_t{i} * k.stride + j] =
        static_cast<std::uint16_t>(from[2 * j]) | std::uint32_t{static_cast<std::uint16_t>(from[2 * j + 1])} << 16;
  }
}

// Copies one C-byte pixel, four bytes at once where the byte after the pixel
// may be overwritten (it is written again later).
template <int C>
inline void copy_pixel(std::uint8_t* to, const std::uint8_t* from, bool spill) {
  if (C == 4 || spill) {
    std::memcpy(to, from, 4);
  } else {
    std::memcpy(to, from, C);
  }
}

// The weights of the filters this thread used last. Every photo of a camera
// asks for the same few, and each costs thousands of sines; shared so that an
// entry pushed out while a resize still reads it stays alive until it is done.
std::shared_ptr<const detail::PairedTaps> cached_taps(std::uint32_t in, std::uint32_t out, bool even_first) {
  struct Entry {
    std::uint32_t in = 0, out = 0;
    bool even_first = false;
    std::shared_ptr<const detail::PairedTaps> taps;
  };
  constexpr std::size_t kEntries = 4;  // two passes of two outputs
  thread_local std::array<Entry, kEntries> cache;
  thread_local std::size_t next = 0;
  for (const Entry& e : cache) {
    if (e.taps && e.in == in && e.out == out && e.even_first == even_first) return e.taps;
  }
  Entry& e = cache[next];
  next = (next + 1) % kEntries;
  e = Entry{in, out, even_first, std::make_shared<const detail::PairedTaps>(detail::lanczos3_pairs(in, out, even_first))};
  return e.taps;
}

// Columns a band is copied out at a time: the band's part for them stays in
// the first-level cache while each of the rows visits it.
constexpr std::uint32_t kTileColumns = 64;

// The filtered band's column x goes to pixel x of each of the `count` rows.
template <int C>
void split_rows(const std::uint8_t* band, std::uint32_t w, int count, std::uint8_t* const* rows) {
  constexpr std::size_t kLanes = std::size_t{detail::kResizeBandRows} * C;
  for (std::uint32_t x0 = 0; x0 < w; x0 += kTileColumns) {
    const std::uint32_t x1 = std::min(w, x0 + kTileColumns);
    for (int r = 0; r < count; ++r) {
      const std::uint8_t* lane = band + x0 * kLanes + static_cast<std::size_t>(r) * C;
      std::uint8_t* row = rows[r] + std::size_t{x0} * C;
      // Left to right, each spill lands on the next pixel before it is
      // written; the last pixel of the row has none.
      const std::uint32_t end = x1 == w ? w - 1 : x1;
      for (std::uint32_t x = x0; x < end; ++x, lane += kLanes, row += C) copy_pixel<C>(row, lane, true);
      if (end != x1) std::memcpy(row, lane, C);
    }
  }
}

// The horizontal pass over bands of rows; band_rows(y0, count, rows) points
// rows[r] at source row y0 + r for r < count.
template <int C, class BandRows>
void horizontal_bands(BandRows&& band_rows, std::uint32_t in_w, std::uint32_t h, std::uint32_t out_w,
                      std::uint8_t* out) {
  constexpr int kRows = detail::kResizeBandRows;
  constexpr std::size_t kLanes = std::size_t{kRows} * C;
  const auto taps = cached_taps(in_w, out_w, true);
  thread_local detail::Scratch in_scratch, out_scratch;
  auto* in_band = reinterpret_cast<std::uint32_t*>(in_scratch.get(((in_w + 1) / 2 + 1) * kLanes * 4));
  std::uint8_t* out_band = out_scratch.get(std::size_t{out_w} * kLanes);
  const std::size_t out_stride = std::size_t{out_w} * C;
  for (std::uint32_t y0 = 0; y0 < h; y0 += kRows) {
    const int count = static_cast<int>(std::min<std::uint32_t>(kRows, h - y0));
    const std::uint8_t* rows[kRows] = {};
    std::uint8_t* targets[kRows] = {};
    band_rows(y0, count, rows);
    for (int r = 0; r < count; ++r) targets[r] = out + (y0 + static_cast<std::size_t>(r)) * out_stride;
    detail::pair_columns(rows, count, in_w, C, in_band);
    detail::weighted_pairs(in_band, kLanes, *taps, out_band);
    split_rows<C>(out_band, out_w, count, targets);
  }
}

// Bytes [x0, x1) of output row y of the vertical pass from the rows of `src` (stride bytes each).
inline void vertical_row(const detail::PairedTaps& taps, std::uint32_t y, const std::uint8_t* src,
                         std::size_t stride, std::size_t x0, std::size_t x1, std::uint8_t* out) {
  detail::weighted_rows(src + taps.first[y] * stride + x0, stride, taps.pairs.data() + std::size_t{y} * taps.stride,
                        taps.count[y], x1 - x0, out + x0);
}

// Bytes of a row the vertical pass makes for a band at a time: the source
// rows' parts for them stay in the second-level cache while every row of the
// band reads them.
constexpr std::size_t kTileBytes = 2048;

template <int C>
void resample(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
              std::uint32_t out_h, std::uint8_t* out) {
  const std::size_t stride = std::size_t{width} * C;
  if (out_h == height && out_w == width) {
    std::memcpy(out, src, stride * height);
  } else if (out_w == width) {
    const auto taps = cached_taps(height, out_h, false);
    for (std::uint32_t y = 0; y < out_h; ++y) vertical_row(*taps, y, src, stride, 0, stride, out + y * stride);
  } else if (out_h == height) {
    const auto source_rows = [&](std::uint32_t y0, int count, const std::uint8_t** rows) {
      for (int r = 0; r < count; ++r) rows[r] = src + (y0 + static_cast<std::size_t>(r)) * stride;
    };
    horizontal_bands<C>(source_rows, width, height, out_w, out);
  } else {
    // Both passes, a band at a time: the vertical pass makes kResizeBandRows rows of
    // full width, the horizontal pass shrinks them at once.
    const auto taps = cached_taps(height, out_h, false);
    thread_local detail::Scratch band_scratch;
    std::uint8_t* band = band_scratch.get(stride * detail::kResizeBandRows);
    const auto vertical = [&](std::uint32_t y0, int count, const std::uint8_t** rows) {
      for (std::size_t x0 = 0; x0 < stride; x0 += kTileBytes) {
        const std::size_t x1 = std::min(stride, x0 + kTileBytes);
        for (int r = 0; r < count; ++r) {
          vertical_row(*taps, y0 + static_cast<std::uint32_t>(r), src, stride, x0, x1,
                       band + static_cast<std::size_t>(r) * stride);
        }
      }
      for (int r = 0; r < count; ++r) rows[r] = band + static_cast<std::size_t>(r) * stride;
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

PairedTaps lanczos3_pairs(std::uint32_t in, std::uint32_t out, bool even_first) {
  const Filter filter = filter_for(in, out);
  PairedTaps k;
  k.stride = static_cast<std::uint32_t>(filter.taps / 2 + 1);  // one more tap in front when a window moves to even
  k.first.resize(out);
  k.count.resize(out);
  k.pairs.assign(std::size_t{out} * k.stride, 0);
  std::vector<double> scratch(filter.taps);
  std::vector<std::int16_t> room(filter.taps + 2);  // the weights with a zero before and after them
  for (std::uint32_t i = 0; i < out; ++i) {
    std::fill(room.begin(), room.end(), 0);
    const int first = window_weights(filter, in, i, scratch, room.data() + 1);
    pair_window(first, room.data() + 1, filter.taps, even_first, k, i);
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
