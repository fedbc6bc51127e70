// Separable Lanczos3 on 8-bit RGB, and on RGBA with straight alpha (the QR
// picture's logo), where alpha is one more channel under the same weights. The filter is widened by the shrink factor
// so a large reduction averages every source pixel instead of aliasing. Weights
// are 14-bit fixed point whose sum is exactly one, so flat areas stay flat; the
// vertical pass runs first over whole rows, where the inner loop is a plain
// multiply-add over contiguous bytes that the compiler turns into SIMD. The
// horizontal pass takes eight rows at once, interleaved so that each tap is one
// contiguous multiply-add over 24 values as well, straight from eight rows of
// the vertical pass (no image-sized buffer between them). Working buffers
// belong to the thread and are kept from photo to photo: fresh ones cost a
// page fault and a zero fill per page, every photo.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "process/resize_internal.hpp"

namespace process {
namespace {

constexpr int kPrecision = 14;
constexpr std::int32_t kOne = 1 << kPrecision;
constexpr double kSupport = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0; }

// For every output position: the first source index and `taps` weights (zeros pad the short windows at the edges).
struct Kernel {
  int taps = 0;
  std::vector<std::int32_t> start;
  std::vector<std::int16_t> weights;
};

Kernel make_kernel(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kSupport * filter_scale;
  Kernel k;
  k.taps = std::min<int>(static_cast<int>(std::ceil(support)) * 2 + 1, static_cast<int>(in));
  k.start.resize(out);
  k.weights.assign(std::size_t{out} * k.taps, 0);
  std::vector<double> w(k.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
    const int hi = std::min(static_cast<int>(in), static_cast<int>(std::floor(center + support + 0.5)));
    const int count = std::min(hi - lo, k.taps);
    // Windows are shifted inwards at the right edge so every one has `taps` source pixels.
    const int first = std::min(lo, static_cast<int>(in) - k.taps);
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int j = 0; j < count; ++j) {
      const double v = lanczos3((lo + j - center + 0.5) / filter_scale);
      w[lo - first + j] = v;
      sum += v;
    }
    std::int16_t* q = k.weights.data() + std::size_t{i} * k.taps;
    std::int32_t qsum = 0;
    int biggest = lo - first;
    for (int j = 0; j < k.taps; ++j) {
      const double v = sum != 0 ? w[j] / sum : 0;
      q[j] = static_cast<std::int16_t>(std::lround(v * kOne));
      qsum += q[j];
      if (q[j] > q[biggest]) biggest = j;
    }
    q[biggest] = static_cast<std::int16_t>(q[biggest] + (kOne - qsum));
    k.start[i] = first;
  }
  return k;
}

inline std::uint8_t clamp_round(std::int32_t acc) {
  const std::int32_t v = (acc + (kOne >> 1)) >> kPrecision;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The inner loops are written for the vectoriser; g++ runs it fully only at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

// g++ only: clang cannot clone function templates (it builds only the fuzz
// targets here, where speed does not matter).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define MORAVEND_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MORAVEND_SIMD_CLONES
#endif

// One output row from `taps` source rows, a block of columns at a time so the
// accumulators stay in the first-level cache.
MORAVEND_SIMD_CLONES
void vertical_row(const std::uint8_t* src, std::size_t stride, int taps, const std::int16_t* weights,
                  std::uint8_t* out) {
  constexpr std::size_t kBlock = 2048;
  alignas(64) std::int32_t acc[kBlock];
  for (std::size_t x0 = 0; x0 < stride; x0 += kBlock) {
    const std::size_t n = std::min(kBlock, stride - x0);
    for (std::size_t i = 0; i < n; ++i) acc[i] = 0;
    for (int t = 0; t < taps; ++t) {
      const std::int32_t w = weights[t];
      if (w == 0) continue;
      const std::uint8_t* row = src + t * stride + x0;
      for (std::size_t i = 0; i < n; ++i) acc[i] += w * static_cast<std::int32_t>(row[i]);
    }
    for (std::size_t i = 0; i < n; ++i) out[x0 + i] = clamp_round(acc[i]);
  }
}

// C is the number of channels of a pixel: 3 (RGB) or 4 (RGBA).
template <int C>
MORAVEND_SIMD_CLONES void horizontal_row(const std::uint8_t* src, const Kernel& k, std::uint32_t out_w,
                                         std::uint8_t* out) {
  const int taps = k.taps;
  for (std::uint32_t x = 0; x < out_w; ++x) {
    const std::uint8_t* p = src + std::size_t{static_cast<std::uint32_t>(k.start[x])} * C;
    const std::int16_t* w = k.weights.data() + std::size_t{x} * taps;
    std::int32_t acc[C] = {};
    for (int t = 0; t < taps; ++t) {
      for (int c = 0; c < C; ++c) acc[c] += w[t] * p[t * C + c];
    }
    for (int c = 0; c < C; ++c) out[x * C + c] = clamp_round(acc[c]);
  }
}

constexpr int kBlockRows = 8;

// Up to eight output rows from a block in which source column x holds the C
// channels of each of the eight rows side by side (8 x C bytes). The sums are
// the ones horizontal_row makes, so the result is the same to the byte.
template <int C>
MORAVEND_SIMD_CLONES void horizontal_block(const std::uint8_t* block, const Kernel& k, std::uint32_t out_w,
                                           std::uint8_t* const* out, int rows) {
  constexpr int kBlockLanes = kBlockRows * C;
  const int taps = k.taps;
  for (std::uint32_t x = 0; x < out_w; ++x) {
    const std::uint8_t* p = block + std::size_t{static_cast<std::uint32_t>(k.start[x])} * kBlockLanes;
    const std::int16_t* w = k.weights.data() + std::size_t{x} * taps;
    alignas(32) std::int32_t acc[kBlockLanes] = {};
    for (int t = 0; t < taps; ++t) {
      const std::int32_t wt = w[t];
      const std::uint8_t* q = p + t * kBlockLanes;
      for (int i = 0; i < kBlockLanes; ++i) acc[i] += wt * static_cast<std::int32_t>(q[i]);
    }
    for (int r = 0; r < rows; ++r) {
      std::uint8_t* o = out[r] + std::size_t{x} * C;
      for (int c = 0; c < C; ++c) o[c] = clamp_round(acc[r * C + c]);
    }
  }
}

template <int C>
void resize_vertically(const std::uint8_t* src, std::uint32_t w, std::uint32_t in_h, std::uint32_t out_h,
                       std::uint8_t* out) {
  const Kernel k = make_kernel(in_h, out_h);
  const std::size_t stride = std::size_t{w} * C;
  for (std::uint32_t y = 0; y < out_h; ++y) {
    vertical_row(src + std::size_t{static_cast<std::uint32_t>(k.start[y])} * stride, stride, k.taps,
                 k.weights.data() + std::size_t{y} * k.taps, out + y * stride);
  }
}

// Lays up to eight rows side by side for horizontal_block; missing rows are zeros.
template <int C>
void interleave_rows(const std::uint8_t* const* rows, int count, std::uint32_t w, std::uint8_t* block) {
  constexpr int kBlockLanes = kBlockRows * C;
  for (int r = 0; r < kBlockRows; ++r) {
    std::uint8_t* lane = block + r * C;
    if (r < count) {
      const std::uint8_t* row = rows[r];
      for (std::uint32_t x = 0; x < w; ++x, lane += kBlockLanes, row += C) std::memcpy(lane, row, C);
    } else {
      for (std::uint32_t x = 0; x < w; ++x, lane += kBlockLanes) std::memset(lane, 0, C);
    }
  }
}

// The horizontal pass over bands of eight rows; row_of(y, r) gives source row y,
// the r-th of its band.
template <int C, class RowOf>
void horizontal_bands(RowOf&& row_of, std::uint32_t in_w, std::uint32_t h, const Kernel& k, std::uint32_t out_w,
                      std::uint8_t* out) {
  thread_local detail::Scratch block_scratch;
  std::uint8_t* block = block_scratch.get(std::size_t{in_w} * kBlockRows * C);
  const std::size_t out_stride = std::size_t{out_w} * C;
  for (std::uint32_t y0 = 0; y0 < h; y0 += kBlockRows) {
    const int count = static_cast<int>(std::min<std::uint32_t>(kBlockRows, h - y0));
    const std::uint8_t* rows[kBlockRows] = {};
    std::uint8_t* targets[kBlockRows] = {};
    for (int r = 0; r < count; ++r) {
      const std::uint32_t y = y0 + static_cast<std::uint32_t>(r);
      rows[r] = row_of(y, r);
      targets[r] = out + std::size_t{y} * out_stride;
    }
    interleave_rows<C>(rows, count, in_w, block);
    horizontal_block<C>(block, k, out_w, targets, count);
  }
}

template <int C>
void resize_horizontally(const std::uint8_t* src, std::uint32_t in_w, std::uint32_t h, std::uint32_t out_w,
                         std::uint8_t* out, detail::HorizontalPass pass) {
  const Kernel k = make_kernel(in_w, out_w);
  const std::size_t in_stride = std::size_t{in_w} * C, out_stride = std::size_t{out_w} * C;
  if (pass == detail::HorizontalPass::kOneRow) {
    for (std::uint32_t y = 0; y < h; ++y) horizontal_row<C>(src + y * in_stride, k, out_w, out + y * out_stride);
    return;
  }
  horizontal_bands<C>([&](std::uint32_t y, int) { return src + y * in_stride; }, in_w, h, k, out_w, out);
}

// Both passes, eight output rows at a time: the vertical pass makes eight rows
// of full width, the horizontal pass shrinks them at once. Nothing of the size
// of the image is held between the passes, and the eight rows stay in cache.
template <int C>
void resize_both_ways(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t out_w,
                      std::uint32_t out_h, std::uint8_t* out) {
  const Kernel kv = make_kernel(h, out_h);
  const std::size_t stride = std::size_t{w} * C;
  thread_local detail::Scratch band_scratch;
  std::uint8_t* band = band_scratch.get(stride * kBlockRows);
  const auto vertical = [&](std::uint32_t y, int r) -> const std::uint8_t* {
    std::uint8_t* row = band + static_cast<std::size_t>(r) * stride;
    vertical_row(src + std::size_t{static_cast<std::uint32_t>(kv.start[y])} * stride, stride, kv.taps,
                 kv.weights.data() + std::size_t{y} * kv.taps, row);
    return row;
  };
  horizontal_bands<C>(vertical, w, out_h, make_kernel(w, out_w), out_w, out);
}

template <int C>
void resample(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
              std::uint32_t out_h, std::uint8_t* out, detail::HorizontalPass pass) {
  if (out_h == height && out_w == width) {
    std::memcpy(out, src, std::size_t{width} * height * C);
  } else if (out_w == width) {
    resize_vertically<C>(src, width, height, out_h, out);
  } else if (out_h == height) {
    resize_horizontally<C>(src, width, height, out_w, out, pass);
  } else if (pass == detail::HorizontalPass::kRowBlocks) {
    resize_both_ways<C>(src, width, height, out_w, out_h, out);
  } else {
    std::vector<std::uint8_t> middle(std::size_t{width} * out_h * C);
    resize_vertically<C>(src, width, height, out_h, middle.data());
    resize_horizontally<C>(middle.data(), width, out_h, out_w, out, pass);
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

std::uint8_t* Scratch::get(std::size_t bytes) {
  if (bytes > capacity_) {
    data_.reset();                         // the old buffer goes before the larger one is taken
    data_.reset(new std::uint8_t[bytes]);  // uninitialised: every byte is written before it is read
    capacity_ = bytes;
  }
  return data_.get();
}

void resample_rgb8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                   std::uint32_t out_h, std::uint8_t* out, HorizontalPass pass) {
  resample<3>(src, width, height, out_w, out_h, out, pass);
}

void resample_rgba8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                    std::uint32_t out_h, std::uint8_t* out, HorizontalPass pass) {
  resample<4>(src, width, height, out_w, out_h, out, pass);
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
