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

// The filter of one pass, its weights in pairs for a pairwise multiply-add:
// output i sums count[i] source samples from first[i] on, samples first + 2j
// and first + 2j + 1 under the low and the high 16 bits of
// pairs[i * stride + j]. An odd count's last pair has a zero high weight.
struct PairedTaps {
  std::uint32_t stride = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> pairs;
};

// The Lanczos3 weights that take `in` samples to `out`. With even_first, every
// window starts at an even sample and covers an even count (zero weights pad
// it), so that it reads whole pairs of columns of pair_columns' layout.
PairedTaps lanczos3_pairs(std::uint32_t in, std::uint32_t out, bool even_first);

// Rows that pair_columns lays side by side.
inline constexpr int kResizeBandRows = 16;

// out[i] = sum over t < taps of weight t * first[t * step + i], rounded to
// whole units and clamped to 0..255, for every i < n; `pairs` are the packed
// weights. Runs on the widest SIMD the processor has (here and below); every
// target gives the same bytes.
void weighted_rows(const std::uint8_t* first, std::size_t step, const std::uint32_t* pairs, std::uint32_t taps,
                   std::size_t n, std::uint8_t* out);

// Lays `count` (at most kResizeBandRows) rows of w pixels of C bytes side by side,
// in pairs of columns: pair m is kResizeBandRows x C 32-bit lanes, lane r * C + c
// holding row r's channel c of columns 2m and 2m + 1 as two 16-bit samples.
// Rows past `count` and the column past an odd w are zeros. `out` holds
// (w + 1) / 2 + 1 pairs (the last one is scratch).
void pair_columns(const std::uint8_t* const* rows, int count, std::uint32_t w, int channels, std::uint32_t* out);

// The horizontal filter over pair_columns' layout (`lanes` = kResizeBandRows x C):
// output x of every lane goes to out + x * lanes. REQUIRES: taps built with even_first.
void weighted_pairs(const std::uint32_t* columns, std::size_t lanes, const PairedTaps& taps, std::uint8_t* out);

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
