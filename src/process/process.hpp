// The photo pipeline shared by the new shoot, the delivery run and the UI:
// which files of a folder are photos, how one photo becomes upright 8-bit RGB
// with its colour profile, how it is scaled to a long edge and written as JPEG,
// and the shooting date guessed from EXIF.
//
// Every function here is blocking, keeps no state between calls and may run on
// any thread at once (the compression runs one photo per oneTBB task). Nothing
// throws: failures come back as the text the user sees.
//
// What the decoder makes of the less common variants:
// - JPEG: grey and YCbCr/RGB as stored; CMYK and YCCK (Adobe files store them
//   inverted) are turned into RGB with R = C*K/255 (likewise G, B) on the
//   stored inverted samples.
// - PNG: palette, grey, grey+alpha, RGB, RGBA, 1/2/4/8/16-bit and interlaced
//   files all decode; tRNS and alpha are dropped without blending; 16-bit
//   samples are scaled to 8 bits (value * 255 / 65535, rounded).
// - WebP: still images (the first frame of an animation); alpha dropped; ICC
//   and EXIF chunks read.
// - TIFF: everything libtiff's RGBA reader understands (8/16-bit, grey,
//   palette, CMYK, YCbCr), first page; alpha dropped.
// - GIF: the first frame (its own rectangle), transparent pixels taking
//   the palette colour stored for them.
// - QOI: RGB and RGBA.
// Corrupt, truncated or hostile files fail with a text; no decoder allocates
// for an image whose pixels would need more than 512 MiB.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "process/extensions.hpp"
#include "process/new_shoot.hpp"  // the new shoot: process_project, ProcessResult

namespace process {

template <typename T>
using Result = std::expected<T, std::string>;

// ---- folder scan --------------------------------------------------------------

// One entry met by the folder walk, as the filter sees it.
struct WalkEntry {
  std::filesystem::path path;        // the folder argument joined with the subpath
  bool is_regular_file = false;      // from the entry's own status (links not followed)
  std::optional<std::uint64_t> size; // none when the size could not be read
};

// Lists the photos of a folder tree, sorted by file name; fails with
// "フォルダが見つかりません: {folder}" when the folder is not an existing directory.
Result<std::vector<api::ScanEntry>> scan_folder(const std::string& folder);

// Walks `folder` depth-first (links inside not followed, walk errors skipped) and keeps what read_scan_entry keeps, in walk order.
std::vector<api::ScanEntry> collect_scan_entries(const std::filesystem::path& folder);

// The row for one walk entry, or none when it is not a regular file with a valid UTF-8 name, no leading "." and a supported extension.
std::optional<api::ScanEntry> read_scan_entry(const WalkEntry& entry);

// Stable sort by file_name comparing UTF-8 bytes (rows of equal names keep their order).
void sort_scan_entries_by_name(std::vector<api::ScanEntry>& rows);

// ---- decoding -----------------------------------------------------------------

// One upright photo: width x height pixels of 8-bit R, G, B, rows top to bottom.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::optional<std::string> icc_profile;  // as stored in the file
};

// The refusal text of HEIC, HEIF and AVIF files.
std::string heif_unavailable_error();

// Reads a photo file: HEIC/HEIF/AVIF refused by extension without opening;
// format from the content (JPEG, PNG, WebP, TIFF, GIF, QOI), else from the
// extension; EXIF orientation applied; ICC profile carried unchanged.
Result<DecodedImage> decode_image(const std::filesystem::path& path);

// The same as decode_image on bytes already in memory; `extension_hint` (e.g. "png") stands in for the file's extension.
Result<DecodedImage> decode_image_bytes(std::span<const std::uint8_t> bytes, std::string_view extension_hint);

// ---- EXIF -----------------------------------------------------------------------

// What the pipeline reads from EXIF. Dates are rendered as the reader shows
// them: a well-formed "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DD HH:MM:SS", any other
// text in double quotes, other types in a general form.
struct ExifFields {
  std::optional<std::uint16_t> orientation;        // 0x0112 of IFD0, when 1..8
  std::optional<std::string> date_time_original;   // 0x9003 of IFD0's Exif IFD
  std::optional<std::string> date_time;            // 0x0132 of IFD0
};

// Parses a TIFF-structured EXIF block ("II*\0"/"MM\0*" header, optionally after
// "Exif\0\0"); every offset and count is checked and IFD chains are bounded.
Result<ExifFields> parse_exif(std::span<const std::uint8_t> tiff);

// Finds and parses the EXIF of a photo file (JPEG APP1, PNG eXIf, WebP EXIF,
// TIFF, ISOBMFF Exif item) reading only the part that holds it through an 8 KiB buffered reader.
Result<ExifFields> read_exif_file(const std::filesystem::path& path);

// The same on bytes in memory.
Result<ExifFields> read_exif_bytes(std::span<const std::uint8_t> bytes);

// The shooting date "YYYY-MM-DD" guessed from the first 24 rows' EXIF
// (DateTimeOriginal, else DateTime; the year 0000 skipped; smallest wins), or none. Never fails.
std::optional<std::string> guess_shot_on(const std::vector<api::ScanEntry>& rows);

// ---- resize ---------------------------------------------------------------------

struct ResizedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The target size for a long edge: unchanged when long_edge is 0 or the image
// is no larger; else the long side becomes long_edge and the other is scaled,
// rounded half away from zero, at least 1. Fails with "Image dimensions are
// invalid" when a side is 0 and a resize would be needed.
Result<std::pair<std::uint32_t, std::uint32_t>> target_size(std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t long_edge);

// Scales `pixels` (taken over) to the long edge with a separable Lanczos3
// filter on the stored 8-bit values; returns them untouched when no resize is
// needed. Fails when the buffer is not width*height*3 bytes.
Result<ResizedImage> resize_to_long_edge(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>&& pixels,
                                         std::uint32_t long_edge);

// The 8-bit RGB entry point of resize_to_long_edge (the layout of photos).
Result<ResizedImage> resize_rgb8_to_long_edge(std::uint32_t width, std::uint32_t height,
                                              std::vector<std::uint8_t>&& pixels, std::uint32_t long_edge);

// Scales 8-bit RGBA with straight alpha (the QR logo) to exactly out_w x out_h:
// alpha is a fourth channel under the RGB path's Lanczos3 weights and rounding.
// Fails when a side is 0 or the buffer is not width*height*4 bytes.
Result<ResizedImage> resize_rgba8(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                                  std::uint32_t out_w, std::uint32_t out_h);

// ---- JPEG encoding -------------------------------------------------------------

// Encodes RGB8 as a progressive 4:4:4 YCbCr JPEG with optimised Huffman tables;
// quality clamped to 1..100 and rounded half away from zero; the ICC profile,
// when given, in APP2 "ICC_PROFILE" chunks of at most 65519 bytes.
Result<std::vector<std::uint8_t>> encode_jpeg(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgb, float quality,
                                              const std::optional<std::string>& icc_profile);

struct WrittenJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
};

// Resizes a copy of the image to the long edge, encodes it and writes the file
// in one write (replacing any file there). The image itself is left as it was.
Result<WrittenJpeg> resize_encode_write(const DecodedImage& image, std::uint32_t long_edge, float quality,
                                        const std::filesystem::path& path);

// Decodes the photo, resizes it to the long edge and encodes it at quality 80 with its profile, all in memory.
Result<std::vector<std::uint8_t>> make_thumbnail(const std::filesystem::path& path, std::uint32_t long_edge);

}  // namespace process
