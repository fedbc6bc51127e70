// The per-format decoders behind decode_image. Each takes the whole file in
// memory and writes 8-bit RGB rows, band by band, through an UprightWriter that
// turns them upright for the EXIF orientation as they arrive: no decoder holds
// a second picture-sized buffer of its own, so a decode's memory is its output,
// one band (a strip, a row of tiles), and what the library keeps. Once the
// header is read, and before any pixel memory is taken, each decoder says at
// the gate how much that is. None of them throws or lets a library abort the
// process: library errors become the returned text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "process/process_internal.hpp"

namespace process::detail {

// No decoder allocates pixel memory for an image that would need more than this.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;

// Rows that a decoder reading row by row hands to the writer at once.
inline constexpr std::uint32_t kBandRows = 64;

// Fails with the decoder's text when width x height pixels of `bits_per_pixel`
// (the file's own sample type: 8 for 8-bit grey, 48 for 16-bit RGB) exceed the
// limit, or a side is 0. Every decoder calls it from the header, before it
// takes any pixel memory.
Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bits_per_pixel);

using Bytes = std::span<const std::uint8_t>;

// Where a decoder puts the stored picture's rows: they come out upright in the
// image. Orientations 1 to 4 keep rows as rows, so a band is written straight
// into the image and mirrored or reordered in place; the quarter turns go
// through a buffer of one band.
class UprightWriter {
 public:
  // `band_rows`: the most rows the decoder opens at once.
  UprightWriter(std::uint32_t stored_width, std::uint32_t stored_height, std::uint16_t orientation,
                std::uint32_t band_rows);

  // The upright size.
  std::uint32_t width() const { return quarter_turn() ? stored_height_ : stored_width_; }
  std::uint32_t height() const { return quarter_turn() ? stored_width_ : stored_height_; }

  // The image and, for a quarter turn, the band buffer.
  std::uint64_t working_bytes() const;

  // Takes that memory, the image's pixels included.
  void start(DecodedImage& image);

  // Room for stored rows [y, y + rows), rows <= band_rows, each stored_width x
  // 3 bytes right after the previous one; the decoder fills all of them, in
  // any order, before close().
  std::uint8_t* open(std::uint32_t y, std::uint32_t rows);

  // Puts the opened rows in their upright place.
  void close();

 private:
  bool quarter_turn() const { return orientation_ >= 5 && orientation_ <= 8; }
  std::size_t stride() const { return std::size_t{stored_width_} * 3; }
  // The opened rows' place in the image (orientations 1 to 4).
  std::uint8_t* rows_in_image();

  std::uint32_t stored_width_, stored_height_;
  std::uint16_t orientation_;
  std::uint32_t band_rows_;
  DecodedImage* image_ = nullptr;
  std::vector<std::uint8_t> band_;
  std::uint32_t open_y_ = 0, open_rows_ = 0;
};

// What a decoder knows once its header is read, before it takes pixel memory.
struct PixelNeeds {
  std::uint32_t width = 0;  // upright
  std::uint32_t height = 0;
  std::uint64_t working_bytes = 0;  // output, band, the library's buffers and copies of the file's data
};

// Asked once per decode between the header and the first pixel allocation;
// its error ends the decode with that text.
using PixelGate = std::function<Result<void>(const PixelNeeds&)>;

// What every decoder is given besides the file.
struct DecodeTarget {
  std::uint16_t orientation = 1;    // EXIF 1..8, applied while the rows are written
  const PixelGate* gate = nullptr;  // none: nothing to ask
};

// Asks the gate for the writer's memory plus `library_bytes`; the file's size
// is added for what a library copies out of it (raw strips, saved markers,
// the profile).
Result<void> admit(const DecodeTarget& target, const UprightWriter& writer, Bytes file, std::uint64_t library_bytes);

Result<DecodedImage> decode_jpeg(Bytes file, const DecodeTarget& target);
Result<DecodedImage> decode_png(Bytes file, const DecodeTarget& target);
Result<DecodedImage> decode_webp(Bytes file, const DecodeTarget& target);
Result<DecodedImage> decode_tiff(Bytes file, const DecodeTarget& target);
Result<DecodedImage> decode_gif(Bytes file, const DecodeTarget& target);
Result<DecodedImage> decode_qoi(Bytes file, const DecodeTarget& target);

// decode_image_bytes with a gate for the pixel memory.
Result<DecodedImage> decode_image_bytes(Bytes bytes, std::string_view extension_hint, const PixelGate* gate);

}  // namespace process::detail
