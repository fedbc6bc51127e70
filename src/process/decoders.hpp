// The per-format decoders behind decode_image. Each takes the whole file in
// memory and gives stored-orientation 8-bit RGB with the ICC profile; the
// orientation is applied afterwards by the caller. None of them throws or
// lets a library abort the process: library errors become the returned text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "process/process_internal.hpp"

namespace process::detail {

// No decoder allocates pixel memory for an image that would need more than this.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;

// Fails with the decoder's text when width x height pixels of `bits_per_pixel`
// (the file's own sample type: 8 for 8-bit grey, 48 for 16-bit RGB) exceed the
// limit, or a side is 0. Every decoder calls it from the header, before it
// takes any pixel memory.
Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bits_per_pixel);

using Bytes = std::span<const std::uint8_t>;

Result<DecodedImage> decode_jpeg(Bytes file);
Result<DecodedImage> decode_png(Bytes file);
Result<DecodedImage> decode_webp(Bytes file);
Result<DecodedImage> decode_tiff(Bytes file);
Result<DecodedImage> decode_gif(Bytes file);
Result<DecodedImage> decode_qoi(Bytes file);

// Turns the stored pixels upright for an EXIF orientation 1..8 (others: no change).
void apply_orientation(DecodedImage& image, std::uint16_t orientation);

}  // namespace process::detail
