// The EXIF reader's inner pieces: the TIFF directory parser over any byte
// source, and the finder of the EXIF block inside each container format.
#pragma once

#include <optional>

#include "process/byte_source.hpp"
#include "process/process_internal.hpp"

namespace process::detail {

// Parses the TIFF structure that starts at offset 0 of `tiff` (an "Exif\0\0"
// prefix is skipped). Reads only IFD0 and its Exif IFD.
Result<ExifFields> parse_tiff_exif(ByteSource& tiff);

// Finds the EXIF TIFF block in a photo container (JPEG, PNG, WebP, TIFF,
// ISOBMFF) and parses it. Fails when there is none.
Result<ExifFields> find_and_parse_exif(ByteSource& file);

// Renders one ASCII date value as the reader shows it (see ExifFields).
std::string render_exif_text(std::span<const std::uint8_t> value);

}  // namespace process::detail
