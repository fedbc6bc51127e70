/*
 * Compares process::detail::resample_rgb8 and resample_rgba8, byte for byte, with a plain scalar
 * Lanczos resize on every Highway target that is compiled in and supported by the processor. Each
 * shape is filled with repeatable noise and resized once by the scalar code, then once more under
 * each forced target. The scalar path builds a kernel per axis with make_kernel and rounds to 8
 * bits between the vertical and horizontal passes, so that order and rounding are part of the
 * expected bytes. The forced target is process-wide state, which a guard object resets.
 */
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "process/resize_internal.hpp"

namespace {

// The resize as it was written before it ran on SIMD: 14-bit weights, one
// 32-bit sum per output sample, the whole vertical pass into 8-bit rows, then
// the horizontal pass one row at a time. Its bytes are the ones the photos
// have always had; the resizer must keep them on every SIMD target.
namespace reference {

// A weight of 1.0 is 16384, which still fits in int16_t, and 255 times it is 4177920, far inside
// the 32-bit sum.
constexpr int kPrecision = 14;
constexpr std::int32_t kOne = 1 << kPrecision;
constexpr double kSupport = 3.0;

double sinc(double x) {
  // Zero over zero would be NaN, which would spread through the sum into all weights of that
  // output sample.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0; }

struct Kernel {
  int taps = 0;
  std::vector<std::int32_t> start;
  // Holds taps weights per output sample, back to back: sample i begins at i * taps, and its
  // weight t applies to source index start[i] + t.
  std::vector<std::int16_t> weights;
};

Kernel make_kernel(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kSupport * filter_scale;
  Kernel k;
  // Capped at the input length so that a full window fits inside the source. From 750 to 60,
  // support is 37.5, giving 38 * 2 + 1 = 77 taps; from 9 to 2 the formula gives 29, cut to 9.
  k.taps = std::min<int>(static_cast<int>(std::ceil(support)) * 2 + 1, static_cast<int>(in));
  k.start.resize(out);
  k.weights.assign(std::size_t{out} * k.taps, 0);
  std::vector<double> w(k.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
    const int hi = std::min(static_cast<int>(in), static_cast<int>(std::floor(center + support + 0.5)));
    const int count = std::min(hi - lo, k.taps);
    // Slides the window back at the far edge so that first + taps stays within the input. From 750
    // to 60 with i = 59, lo is 706 but first is 750 - 77 = 673, so the weights begin at slot 33
    // and the slots before it stay zero.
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
      // A zero sum gives zero weights instead of a division by zero; the correction below then
      // puts all of kOne in slot lo - first.
      const double v = sum != 0 ? w[j] / sum : 0;
      q[j] = static_cast<std::int16_t>(std::lround(v * kOne));
      qsum += q[j];
      if (q[j] > q[biggest]) biggest = j;
    }
    // Rounding can leave qsum off 16384. The largest weight takes the difference, so a flat area
    // keeps its value; of two equal weights the earlier one takes it, and choosing the other could
    // change output bytes.
    q[biggest] = static_cast<std::int16_t>(q[biggest] + (kOne - qsum));
    k.start[i] = first;
  }
  return k;
}

std::uint8_t clamp_round(std::int32_t acc) {
  // Adding half before the shift rounds to nearest: a sum of 8191 gives 0 and 8192 gives 1. The
  // filter's negative lobes can push the result below 0 or above 255, hence the clamp.
  const std::int32_t v = (acc + (kOne >> 1)) >> kPrecision;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Filters each byte column by itself, so the stride already accounts for the channels.
std::vector<std::uint8_t> vertical(const std::vector<std::uint8_t>& src, std::size_t stride, std::uint32_t in_h,
                                   std::uint32_t out_h) {
  const Kernel k = make_kernel(in_h, out_h);
  std::vector<std::uint8_t> out(stride * out_h);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    for (std::size_t i = 0; i < stride; ++i) {
      std::int32_t acc = 0;
      for (int t = 0; t < k.taps; ++t) {
        acc += k.weights[std::size_t{y} * k.taps + t] * src[(std::size_t(k.start[y]) + t) * stride + i];
      }
      out[y * stride + i] = clamp_round(acc);
    }
  }
  return out;
}

std::vector<std::uint8_t> horizontal(const std::vector<std::uint8_t>& src, int channels, std::uint32_t in_w,
                                     std::uint32_t h, std::uint32_t out_w) {
  const Kernel k = make_kernel(in_w, out_w);
  std::vector<std::uint8_t> out(std::size_t{out_w} * h * channels);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = src.data() + std::size_t{y} * in_w * channels;
    for (std::uint32_t x = 0; x < out_w; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::int32_t acc = 0;
        for (int t = 0; t < k.taps; ++t) {
          acc += k.weights[std::size_t{x} * k.taps + t] * row[(std::size_t(k.start[x]) + t) * channels + c];
        }
        out[(std::size_t{y} * out_w + x) * channels + c] = clamp_round(acc);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> resample(const std::vector<std::uint8_t>& src, int channels, std::uint32_t w,
                                   std::uint32_t h, std::uint32_t out_w, std::uint32_t out_h) {
  // An axis that keeps its size skips its pass entirely, so its samples are not filtered or
  // rounded.
  std::vector<std::uint8_t> middle = out_h == h ? src : vertical(src, std::size_t{w} * channels, h, out_h);
  return out_w == w ? middle : horizontal(middle, channels, w, out_h, out_w);
}

}  // namespace reference

// Noise with hard edges everywhere, so the filter's overshoot clamps at both
// ends, over a gradient so that neighbours also differ a little.
std::vector<std::uint8_t> test_pixels(std::uint32_t w, std::uint32_t h, int channels) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * channels);
  std::uint32_t seed = w * 7919u + h;
  for (std::size_t i = 0; i < p.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t pixel = i / channels;
    const std::uint32_t x = pixel % w, y = static_cast<std::uint32_t>(pixel / w);
    const auto base = static_cast<std::uint8_t>((x * 255 / w + y * 255 / h) / 2);
    // Six of the sixteen values of the top four bits give a hard 0 or 255, chosen by bit 20. In
    // the other ten, seed >> 29 is 3 to 7, so only the low three bits of the gradient change.
    p[i] = (seed >> 28) < 6 ? static_cast<std::uint8_t>((seed >> 20) & 1 ? 255 : 0) : static_cast<std::uint8_t>(base ^ (seed >> 29));
  }
  return p;
}

struct Shape {
  std::uint32_t w, h, out_w, out_h;
  const char* what;
};

// Every resize shape the photo and the QR logo meet, and the edges of the
// SIMD loops: rows shorter than one vector or not a multiple of it, odd and
// even tap counts, more taps than a vector has lanes, bands cut short.
const Shape kShapes[] = {
    {750, 500, 450, 300, "landscape photo to the delivery size (5:3)"},
    {500, 750, 300, 450, "portrait photo to the delivery size"},
    {750, 500, 225, 150, "landscape photo to the preview size (10:3)"},
    {750, 500, 60, 40, "landscape photo to the thumbnail (25:2, 77 taps)"},
    {500, 750, 40, 60, "portrait photo to the thumbnail"},
    {640, 427, 200, 133, "3.2 across, 3.21 down"},
    {600, 400, 240, 160, "2.5 both ways"},
    {257, 255, 32, 32, "just over 8 both ways"},
    {1000, 60, 97, 6, "10.3 across, 10 down"},
    {4000, 30, 40, 3, "100 across: 601 taps"},
    {301, 7, 97, 3, "rows of 903 bytes, bands of 3 rows"},
    {1000, 17, 333, 17, "across only, a band of one row after 16"},
    {40, 90, 40, 31, "down only"},
    {9, 50, 2, 50, "narrower than the filter: 9 taps across"},
    {4, 4, 3, 3, "4 taps: an even count"},
    {5, 3, 1, 1, "to one pixel"},
    {37, 1, 5, 1, "one row"},
    {1, 50, 1, 7, "one column"},
    {5000, 3, 480, 1, "5000x3 at long edge 480"},
    {3, 5000, 1, 480, "3x5000 at long edge 480"},
    {1, 2, 1, 1, "one column of two"},
    {33, 33, 32, 32, "barely shrinking"},
};

std::string target_name(std::int64_t target) { return target == 0 ? "default" : hwy::TargetName(target); }

// Restores the processor's own choice of target however the test ends.
struct AllTargets {
  ~AllTargets() { hwy::SetSupportedTargetsForTest(0); }
};

TEST(ResizeSimd, EveryTargetGivesTheBytesOfThePlainResize) {
  AllTargets restore;
  std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  // With no targets the loops below would pass without comparing anything.
  ASSERT_FALSE(targets.empty());
  for (const Shape& s : kShapes) {
    for (int channels : {3, 4}) {
      const auto src = test_pixels(s.w, s.h, channels);
      const auto want = reference::resample(src, channels, s.w, s.h, s.out_w, s.out_h);
      for (std::int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        std::vector<std::uint8_t> got(want.size());
        (channels == 3 ? process::detail::resample_rgb8 : process::detail::resample_rgba8)(src.data(), s.w, s.h,
                                                                                           s.out_w, s.out_h, got.data());
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        // The message reads through diff.first only when the check fails, so it does not
        // dereference the end. The byte number locates the sample: at 450 pixels and 3 channels a
        // row is 1350 bytes, so byte 1354 is row 1, pixel 1, channel 1.
        EXPECT_TRUE(diff.first == got.end())
            << s.w << "x" << s.h << " to " << s.out_w << "x" << s.out_h << " (" << s.what << "), " << channels
            << " channels on " << target_name(target) << ": byte " << (diff.first - got.begin()) << " is "
            << int(*diff.first) << ", not " << int(*diff.second);
      }
    }
  }
}

}  // namespace
