// A new shoot: a folder of photos becomes a project on the service. Every photo
// is compressed into a preview and a thumbnail on the data-parallel pool, the
// files are joined into packs of at most 100 photos, and the packs and the
// manifest that locates every photo inside them are uploaded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace process {

// The sizes of the two files made from each photo of a new shoot.
struct CompressSettings {
  std::uint32_t preview_edge = 1800;
  float preview_quality = 85.0f;
  std::uint32_t thumb_edge = 480;
  float thumb_quality = 70.0f;
};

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

// What the compression of a whole folder gives.
struct CompressedShoot {
  std::vector<records::ManifestPhoto> photos;  // sorted by index, no pack fields yet
  records::FailureList failed;                 // in scan order
  std::uint64_t total_source_bytes = 0;
  std::uint64_t total_preview_bytes = 0;   // previews and thumbnails
};

// Read-only state shared by the compression tasks, plus their one counter.
struct CompressContext {
  CompressSettings settings;
  std::filesystem::path work_folder;
  const records::ProgressSink* progress = nullptr;
  std::uint32_t total = 0;
  std::atomic<std::uint32_t>* done = nullptr;
};

// One pack file built in the work folder, in upload order.
struct PackFile {
  std::string name;  // "p-0001.pack"
  std::filesystem::path path;
};

// Photos per pack file.
inline constexpr std::size_t kPhotosPerPack = 100;

// The whole new shoot: scan, compress, create the project, upload the packs and
// the manifest. Blocking; calls `progress` from the pool's threads during the
// compression and from the caller's thread otherwise. The work folder under
// temp/"moravend" is removed only when the call succeeds.
std::expected<ProcessResult, std::string> process_project(const records::ProcessOptions& options,
                                                          const records::ProgressSink& progress);

// Creates work_folder/p and work_folder/t and compresses every row on the
// data-parallel pool. Fails only when a subfolder cannot be created, or when a
// task ends unexpectedly.
std::expected<CompressedShoot, std::string> compress_all(const std::vector<records::ScanEntry>& rows,
                                                         const CompressSettings& settings,
                                                         const std::filesystem::path& work_folder,
                                                         const records::ProgressSink& progress);

// Compresses the row at 0-based `position` into p/NNNN.jpg and t/NNNN.jpg, then
// counts it and reports "compressing". Never throws for a photo's own faults.
std::expected<records::ManifestPhoto, records::Failure> compress_one(std::size_t position, const records::ScanEntry& row,
                                                        const CompressContext& context);

// The parallel map over all rows; one result per row, in row order.
std::expected<std::vector<std::expected<records::ManifestPhoto, records::Failure>>, std::string>
collect_compressed_parallel(
    const std::vector<records::ScanEntry>& rows, const CompressContext& context);

// Stable sort by index.
void sort_compressed_by_index(std::vector<records::ManifestPhoto>& photos);

// Joins the previews, then the thumbnails, into work_folder/pk/{p,t}-NNNN.pack
// and sets every photo's pack fields. REQUIRES: photos sorted by index.
std::expected<std::vector<PackFile>, std::string> build_packs(std::vector<records::ManifestPhoto>& photos,
                                                              const std::filesystem::path& work_folder);

// The compact JSON of a result, members in declaration order.
std::string serialize_process_result(const ProcessResult& result);

// Some(("name", "reason")) or None, the form that the all-failed text quotes.
std::string debug_option(const std::optional<records::Failure>& failure);

// The text of the all-failed case.
std::string all_failed_text(std::size_t rows, const std::optional<records::Failure>& first);

}  // namespace process

template <>
struct json::Record<process::ProcessResult> {
  using R = process::ProcessResult;
  static constexpr std::string_view name = "ProcessResult";
  static constexpr auto fields = std::tuple{
      field("project_id", &R::project_id),
      field("code", &R::code),
      field("share_url", &R::share_url),
      field("photo_count", &R::photo_count),
      field("failed", &R::failed),
      field("total_source_bytes", &R::total_source_bytes),
      field("total_preview_bytes", &R::total_preview_bytes),
      field("avg_preview_kb", &R::avg_preview_kb),
      field("elapsed_secs", &R::elapsed_secs)};
};
