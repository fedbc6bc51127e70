// The resizer reading from pixels it does not own, for callers that make
// several outputs from one decoded photo, and the pieces its tests compare.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "process/process_internal.hpp"

namespace process::detail {

// A buffer that grows and is never zero-filled; kept by a thread between photos.
class Scratch {
 public:
  std::uint8_t* get(std::size_t bytes);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// Weights are fixed point with this many fraction bits; each output's weights sum to exactly one.
inline constexpr int kWeightBits = 14;

// The filter of one pass: output i is the weighted sum of count[i] source
// samples from first[i] on, with the weights at weights[i * stride]. Windows
// start and end at their first and last nonzero weight.
struct FilterTaps {
  std::uint32_t stride = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int16_t> weights;
};

// The Lanczos3 weights that take `in` samples to `out`.
FilterTaps lanczos3_taps(std::uint32_t in, std::uint32_t out);

// out[i] = sum over t < taps of weights[t] * first[t * step + i], rounded to
// whole units and clamped to 0..255, for every i < n. Runs on the widest SIMD
// the processor has; every target gives the same bytes.
void weighted_rows(const std::uint8_t* first, std::size_t step, const std::int16_t* weights, std::uint32_t taps,
                   std::size_t n, std::uint8_t* out);

// The same for every output column x of a block whose columns are `lanes`
// bytes long (column j at block + j * lanes): the filter's output x, all lanes
// of it, goes to out + x * lanes.
void weighted_columns(const std::uint8_t* block, std::size_t lanes, const FilterTaps& filter, std::uint8_t* out);

// Separable Lanczos3 of width x height RGB pixels at `src` onto out_w x out_h at `out`.
void resample_rgb8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                   std::uint32_t out_h, std::uint8_t* out);

// The same on width x height RGBA pixels (straight alpha, filtered as a fourth channel).
void resample_rgba8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                    std::uint32_t out_h, std::uint8_t* out);

// Resized pixels that live in a buffer of the calling thread (or in the image
// itself when no resize is needed): valid until the thread's next resize.
struct ResizedView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

// The image scaled to the long edge, into the calling thread's buffer. Leaves the image untouched.
Result<ResizedView> resize_decoded(const DecodedImage& image, std::uint32_t long_edge);

// Encodes RGB pixels with the system's JPEG settings and writes them to the path in one write.
Result<WrittenJpeg> encode_and_write(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                                     float quality, const std::optional<std::string>& icc_profile,
                                     const std::filesystem::path& path);

}  // namespace process::detail
