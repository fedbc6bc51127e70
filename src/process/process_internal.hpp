// What the photo module's own files share beyond the public header: the walk
// of a scanned folder, the EXIF reader, the decode within a run's memory
// budget, the two-file compression step and its fault guard, the new shoot's compression, packs and texts, and the
// file-name rules. Tests and benchmarks reach the pieces through this header.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <tbb/parallel_for.h>

#include "platform/platform.hpp"
#include "process/memory_budget.hpp"
#include "process/process.hpp"
#include "records/records.hpp"

namespace process {

// ---- which files are photos ------------------------------------------------------

// The text after the last "." of a file name; empty when there is none.
std::string_view extension_of(std::string_view file_name);

// heic, heif or avif after ASCII lower-casing: listed by the scan, refused by the decoder.
bool is_heif_extension(const std::filesystem::path& path);

// ---- folder scan, decoding and EXIF ------------------------------------------------

// One entry met by the folder walk, as the filter sees it.
struct WalkEntry {
  std::filesystem::path path;         // the folder argument joined with the subpath
  bool is_regular_file = false;       // from the entry's own status (links not followed)
  std::optional<std::uint64_t> size;  // none when the size could not be read
};

// Walks `folder` depth-first (links inside not followed, walk errors skipped) and keeps what read_scan_entry keeps, in
// walk order.
std::vector<records::ScanEntry> collect_scan_entries(const std::filesystem::path& folder);

// The row for one walk entry, or none when it is not a regular file with a valid UTF-8 name, no leading "." and a
// supported extension.
std::optional<records::ScanEntry> read_scan_entry(const WalkEntry& entry);

// Stable sort by file_name comparing UTF-8 bytes (rows of equal names keep their order).
void sort_scan_entries_by_name(std::vector<records::ScanEntry>& rows);

// The refusal text of HEIC, HEIF and AVIF files.
std::string heif_unavailable_error();

// Parses a TIFF-structured EXIF block ("II*\0"/"MM\0*" header, optionally after
// "Exif\0\0"); every offset and count is checked and IFD chains are bounded.
Result<ExifFields> parse_exif(std::span<const std::uint8_t> tiff);

// The same on bytes in memory.
Result<ExifFields> read_exif_bytes(std::span<const std::uint8_t> bytes);

// The most memory a photo needs after its decode, while the files are made
// from it, for an upright width x height image (the image included).
using PhotoPeak = std::function<std::uint64_t(std::uint32_t width, std::uint32_t height)>;

// A decoded photo with the memory reserved for it and for the files made from
// it; the reservation is given back when the caller lets go of it.
struct BudgetedImage {
  DecodedImage image;
  MemoryReservation memory;
};

// decode_image within a run's budget: the file's bytes are reserved before
// they are read, and the larger of the decode's working memory and `peak`
// before any pixel memory is taken; waits its turn when the budget is spent.
// REQUIRES: the calling thread holds no reservation of `budget`.
Result<BudgetedImage> decode_image_within(const std::filesystem::path& path, MemoryBudget& budget,
                                          const PhotoPeak& peak);

struct WrittenJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
};

// Resizes a copy of the image to the long edge, encodes it and writes the file
// in one write (replacing any file there). The image itself is left as it was.
Result<WrittenJpeg> resize_encode_write(const DecodedImage& image, std::uint32_t long_edge, float quality,
                                        const std::filesystem::path& path);

// ---- the new shoot ------------------------------------------------------------------

// The sizes of the two files made from each photo of a new shoot.
struct CompressSettings {
  std::uint32_t preview_edge = 1800;
  float preview_quality = 85.0f;
  std::uint32_t thumb_edge = 480;
  float thumb_quality = 70.0f;
};

// What the compression of a whole folder gives.
struct CompressedShoot {
  std::vector<records::ManifestPhoto> photos;  // sorted by index, no pack fields yet
  records::FailureList failed;                 // in scan order
  std::uint64_t total_source_bytes = 0;
  std::uint64_t total_preview_bytes = 0;  // previews and thumbnails
};

// Read-only state shared by the compression tasks, plus their one counter.
struct CompressContext {
  CompressSettings settings;
  std::filesystem::path work_folder;
  const records::ProgressSink* progress = nullptr;
  std::uint32_t total = 0;
  std::atomic<std::uint32_t>* done = nullptr;
  MemoryBudget* budget = nullptr;  // the run's, shared by its workers
};

// One pack file built in the work folder, in upload order.
struct PackFile {
  std::string name;  // "p-0001.pack"
  std::filesystem::path path;
};

// Photos per pack file.
inline constexpr std::size_t kPhotosPerPack = 100;

// Creates work_folder/p and work_folder/t and compresses every row on the
// data-parallel pool. Fails only when a subfolder cannot be created, or when a
// task ends unexpectedly.
std::expected<CompressedShoot, std::string> compress_all(const std::vector<records::ScanEntry>& rows,
                                                         const CompressSettings& settings,
                                                         const std::filesystem::path& work_folder,
                                                         const records::ProgressSink& progress);

// Compresses the row at 0-based `position` into p/NNNN.jpg and t/NNNN.jpg, then
// counts it and reports "compressing". Never throws for a photo's own faults.
std::expected<records::ManifestPhoto, records::Failure> compress_one(std::size_t position,
                                                                     const records::ScanEntry& row,
                                                                     const CompressContext& context);

// The parallel map over all rows; one result per row, in row order.
std::expected<std::vector<std::expected<records::ManifestPhoto, records::Failure>>, std::string>
collect_compressed_parallel(const std::vector<records::ScanEntry>& rows, const CompressContext& context);

// Stable sort by index.
void sort_compressed_by_index(std::vector<records::ManifestPhoto>& photos);

// Joins the previews, then the thumbnails, into work_folder/pk/{p,t}-NNNN.pack
// and sets every photo's pack fields. REQUIRES: photos sorted by index.
std::expected<std::vector<PackFile>, std::string> build_packs(std::vector<records::ManifestPhoto>& photos,
                                                              const std::filesystem::path& work_folder);

// Some(("name", "reason")) or None, the form that the all-failed text quotes.
std::string debug_option(const std::optional<records::Failure>& failure);

// The text of the all-failed case.
std::string all_failed_text(std::size_t rows, const std::optional<records::Failure>& first);

// ---- delivery compression -------------------------------------------------------------

// Read-only state shared by the delivery compression tasks, plus their counter.
struct DeliveryCompressContext {
  std::uint32_t max_edge = 0;
  float quality = 85.0f;
  std::filesystem::path work_folder;
  const records::ProgressSink* progress = nullptr;
  std::uint32_t total = 0;
  std::atomic<std::uint32_t>* done = nullptr;
  MemoryBudget* budget = nullptr;  // the run's, shared by its workers
};

// One row of the above (0-based position); counts and reports it.
std::expected<DeliveryPhoto, records::Failure> compress_one_for_delivery(std::size_t position,
                                                                         const records::ScanEntry& row,
                                                                         const DeliveryCompressContext& context);

// ---- two files from one decode -----------------------------------------------------------

struct OutputSpec {
  std::uint32_t long_edge = 0;
  float quality = 85.0f;
  std::filesystem::path path;
};

struct TwoOutputs {
  WrittenJpeg main;
  WrittenJpeg thumb;
};

// Decodes the source once, whole, within the run's budget, and writes both
// files resized from the full decoded image: the thumbnail first, then the
// main output. The photo's memory is reserved until both are written. The
// error is the text of the first step that failed.
// REQUIRES: the calling thread holds no reservation of `budget`.
std::expected<TwoOutputs, std::string> write_two_outputs(const std::filesystem::path& source, const OutputSpec& main,
                                                         const OutputSpec& thumb, MemoryBudget& budget);

// The text of a fault that compression did not expect; `what` is the
// exception's text ("unknown" for one without).
inline std::string compress_fault_text(std::optional<std::string_view> what) {
  return fmt::format("圧縮処理で予期しない失敗が起きました: {}", what.value_or("unknown"));
}

// Runs make() for one scanned photo. An exception (out of memory on one huge
// photo) fails that photo, not the run. Then the shared counter rises by one and
// "compressing" is reported, from whichever pool thread ran the photo.
template <class Photo, class Make>
std::expected<Photo, records::Failure> compress_and_report(const records::ScanEntry& row, Make&& make,
                                                           std::atomic<std::uint32_t>& done, std::uint32_t total,
                                                           const records::ProgressSink* progress) {
  auto made = platform::catch_fault_as<std::expected<Photo, records::Failure>>(make, compress_fault_text);
  std::expected<Photo, records::Failure> result =
      made ? std::move(*made) : std::unexpected(std::pair{row.file_name, std::move(made.error())});
  const std::uint32_t finished = done.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (progress && *progress) (*progress)(records::ProgressEvent{"compressing", finished, total, row.file_name});
  return result;
}

// Runs one(position) for every position on the data-parallel pool and answers
// the results in position order. A fault of the pool itself (a progress sink
// that throws, a pool that cannot start) is the error; photos' own faults are
// the results' business.
template <class T, class One>
std::expected<std::vector<T>, std::string> map_rows_parallel(std::size_t count, One&& one) {
  std::vector<std::optional<T>> slots(count);
  auto ran = platform::catch_fault(
      [&] { tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { slots[i] = one(i); }); },
      compress_fault_text);
  if (!ran) return std::unexpected(ran.error());
  return platform::collect_slots(std::move(slots), compress_fault_text(kPhotoWithoutResult));
}

}  // namespace process
