// The resizer reading from pixels it does not own, for callers that make
// several outputs from one decoded photo, and the pieces its tests compare.
#pragma once

#include <memory>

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

// How the passes walk the rows: eight at a time, the vertical pass feeding the
// horizontal one band by band (what the pipeline uses), or the plain form it
// must match byte for byte: the whole vertical pass, then one row at a time.
enum class HorizontalPass { kRowBlocks, kOneRow };

// Separable Lanczos3 of width x height RGB pixels at `src` onto out_w x out_h at `out`.
void resample_rgb8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                   std::uint32_t out_h, std::uint8_t* out, HorizontalPass pass = HorizontalPass::kRowBlocks);

// The same on width x height RGBA pixels (straight alpha, filtered as a fourth channel).
void resample_rgba8(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint32_t out_w,
                    std::uint32_t out_h, std::uint8_t* out, HorizontalPass pass = HorizontalPass::kRowBlocks);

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
