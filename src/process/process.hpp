// The photo pipeline shared by the new shoot, the delivery run and the UI:
// which files of a folder are photos, how one photo becomes upright 8-bit RGB
// with its colour profile, how it is scaled to a long edge and written as JPEG,
// and the shooting date guessed from EXIF; the new shoot built on it, and the
// compression step of a delivery.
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
// for an image whose pixels would need more than 512 MiB, nor holds a second
// picture-sized buffer of its own. The photos that one compression run makes
// at the same time share one memory budget: each waits its turn for what it
// needs rather than take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"

namespace process {

template <typename T>
using Result = std::expected<T, std::string>;

// What a run that works on photos in parallel (compression here, the upload
// lanes of a delivery) reports when a worker ended without placing a photo's
// result, inside its own fault text.
inline constexpr std::string_view kPhotoWithoutResult = "結果のない写真があります";

// ---- which files are photos ------------------------------------------------------

// jpg, jpeg, png, webp, heic, heif or avif after ASCII lower-casing.
bool is_supported_extension(std::string_view extension);

// Whether the path's file name has a supported extension: the text after its
// last "." (a name without "." has none), so "a.tar.JPG" is in and "a.",
// "a.jpg.bak" and "a" are out. Only the name is looked at, never the file;
// which names a listing skips (a leading ".") is the listing's own rule.
bool is_supported_image_path(const std::filesystem::path& path);

// ---- folder scan --------------------------------------------------------------

// Lists the photos of a folder tree, sorted by file name; fails with
// "フォルダが見つかりません: {folder}" when the folder is not an existing directory.
Result<std::vector<records::ScanEntry>> scan_folder(const std::string& folder);

// ---- decoding -----------------------------------------------------------------

// One upright photo: width x height pixels of 8-bit R, G, B, rows top to bottom.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::optional<std::string> icc_profile;  // as stored in the file
};

// Reads a photo file: HEIC/HEIF/AVIF refused by extension without opening;
// format from the content (JPEG, PNG, WebP, TIFF, GIF, QOI), else from the
// extension; EXIF orientation applied; ICC profile carried unchanged.
Result<DecodedImage> decode_image(const std::filesystem::path& path);

// The same as decode_image on bytes already in memory; `extension_hint` (e.g. "png") stands in for the file's
// extension.
Result<DecodedImage> decode_image_bytes(std::span<const std::uint8_t> bytes, std::string_view extension_hint);

// ---- EXIF and the shooting date ---------------------------------------------------

// What the pipeline reads from EXIF. Dates are rendered as the reader shows
// them: a well-formed "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DD HH:MM:SS", any other
// text in double quotes, other types in a general form.
struct ExifFields {
  std::optional<std::uint16_t> orientation;       // 0x0112 of IFD0, when 1..8
  std::optional<std::string> date_time_original;  // 0x9003 of IFD0's Exif IFD
  std::optional<std::string> date_time;           // 0x0132 of IFD0
};

// Finds and parses the EXIF of a photo file (JPEG APP1, PNG eXIf, WebP EXIF,
// TIFF, ISOBMFF Exif item) reading only the part that holds it through an 8 KiB buffered reader.
Result<ExifFields> read_exif_file(const std::filesystem::path& path);

// The shooting date "YYYY-MM-DD" guessed from the first 24 rows' EXIF
// (DateTimeOriginal, else DateTime; the year 0000 skipped; smallest wins), or none. Never fails.
std::optional<std::string> guess_shot_on(const std::vector<records::ScanEntry>& rows);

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

// Decodes the photo, resizes it to the long edge and encodes it at quality 80 with its profile, all in memory.
Result<std::vector<std::uint8_t>> make_thumbnail(const std::filesystem::path& path, std::uint32_t long_edge);

// ---- the new shoot -----------------------------------------------------------

// The result of a new shoot, returned as JSON to the UI and the command line.
struct ProcessResult {
  std::string project_id;
  std::string code;
  std::string share_url;
  std::uint32_t photo_count = 0;
  records::FailureList failed;
  std::uint64_t total_source_bytes = 0;
  std::uint64_t total_preview_bytes = 0;
  double avg_preview_kb = 0;
  double elapsed_secs = 0;
};

// The whole new shoot: scan, compress, create the project, upload the packs and
// the manifest. Blocking; calls `progress` from the pool's threads during the
// compression and from the caller's thread otherwise. The work folder under
// temp/"moravend" is removed when the call ends, however it ends.
std::expected<ProcessResult, std::string> process_project(const records::ProcessOptions& options,
                                                          const records::ProgressSink& progress);

// The compact JSON of a result, members in declaration order.
std::string serialize_process_result(const ProcessResult& result);

// ---- delivery compression ------------------------------------------------------

// One compressed photo in the run's work folder.
struct DeliveryPhoto {
  std::string original_filename;
  std::string full_key;   // d/NNNN.jpg by index
  std::string thumb_key;  // dt/NNNN.jpg by index
  std::uint64_t bytes = 0;
  std::uint64_t thumb_bytes = 0;
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DeliveryPhoto&) const = default;
};

// What one delivery compression gives: successes by index, failures in row order.
struct DeliveryCompression {
  std::vector<DeliveryPhoto> photos;
  records::FailureList failed;
};

// Creates work_folder/d and work_folder/dt and compresses every row on the pool
// into d/NNNN.jpg (max_edge, quality) and dt/NNNN.jpg (480, 70).
std::expected<DeliveryCompression, std::string> compress_for_delivery(const std::vector<records::ScanEntry>& rows,
                                                                      std::uint32_t max_edge, float quality,
                                                                      const std::filesystem::path& work_folder,
                                                                      const records::ProgressSink& progress);

}  // namespace process

template <>
struct json::Record<process::ProcessResult> {
  using R = process::ProcessResult;
  static constexpr std::string_view name = "ProcessResult";
  static constexpr auto fields = std::tuple{field("project_id", &R::project_id),
                                            field("code", &R::code),
                                            field("share_url", &R::share_url),
                                            field("photo_count", &R::photo_count),
                                            field("failed", &R::failed),
                                            field("total_source_bytes", &R::total_source_bytes),
                                            field("total_preview_bytes", &R::total_preview_bytes),
                                            field("avg_preview_kb", &R::avg_preview_kb),
                                            field("elapsed_secs", &R::elapsed_secs)};
};
