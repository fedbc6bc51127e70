// The compression of a new shoot: one preview and one thumbnail per photo, made
// on the oneTBB pool, results placed by position so that scheduling never
// changes the outcome.
#include <algorithm>

#include <optional>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "process/process_internal.hpp"

namespace process {
namespace fs = std::filesystem;

namespace {

// Makes both outputs of one row and its manifest entry. The row's zero-based position becomes a
// one-based index, so position 0 gives p/0001.jpg; from 10000 on the name simply grows to five
// digits.
std::expected<records::ManifestPhoto, records::Failure> compress_files(std::size_t position,
                                                                       const records::ScanEntry& row,
                                                                       const CompressContext& context) {
  const std::uint32_t index = static_cast<std::uint32_t>(position + 1);
  records::ManifestPhoto photo;
  photo.index = index;
  photo.original_filename = row.file_name;
  photo.preview_key = fmt::format("p/{:04}.jpg", index);
  photo.thumb_key = fmt::format("t/{:04}.jpg", index);
  photo.source_bytes = row.bytes;

  const CompressSettings& s = context.settings;
  // The keys serve twice, as manifest names and as paths below the work folder, whose p and t
  // folders compress_all creates beforehand. Both outputs come from one call, and an error there
  // fails the whole photo.
  auto files = write_two_outputs(
      fs::path(row.path), {s.preview_edge, s.preview_quality, context.work_folder / photo.preview_key},
      {s.thumb_edge, s.thumb_quality, context.work_folder / photo.thumb_key}, *context.budget);
  if (!files) return std::unexpected(records::Failure{row.file_name, files.error()});
  photo.width = files->main.width;
  photo.height = files->main.height;
  photo.preview_bytes = files->main.bytes;
  photo.thumb_bytes = files->thumb.bytes;
  return photo;
}

}  // namespace

// The lambda holds references to this call's arguments, so it has to run before the call returns.
std::expected<records::ManifestPhoto, records::Failure> compress_one(std::size_t position,
                                                                     const records::ScanEntry& row,
                                                                     const CompressContext& context) {
  return compress_and_report<records::ManifestPhoto>(
      row, [&] { return compress_files(position, row, context); }, *context.done, context.total, context.progress);
}

// Two levels of failure: an inner error belongs to one photo and leaves the others standing, while
// the outer one means there are no results to use.
std::expected<std::vector<std::expected<records::ManifestPhoto, records::Failure>>, std::string>
collect_compressed_parallel(const std::vector<records::ScanEntry>& rows, const CompressContext& context) {
  return map_rows_parallel<std::expected<records::ManifestPhoto, records::Failure>>(
      rows.size(), [&](std::size_t i) { return compress_one(i, rows[i], context); });
}

// Failed photos leave gaps in the numbering: when row 2 of 3 fails, the order is 1, 3.
void sort_compressed_by_index(std::vector<records::ManifestPhoto>& photos) {
  std::stable_sort(photos.begin(), photos.end(),
                   [](const records::ManifestPhoto& a, const records::ManifestPhoto& b) { return a.index < b.index; });
}

std::expected<CompressedShoot, std::string> compress_all(const std::vector<records::ScanEntry>& rows,
                                                         const CompressSettings& settings, const fs::path& work_folder,
                                                         const records::ProgressSink& progress) {
  // Both folders have to exist before the first worker writes into them.
  for (const char* sub : {"p", "t"}) {
    if (auto made = platform::create_private_folders(work_folder / sub); !made) return std::unexpected(made.error());
  }
  // The context carries only pointers to this counter and the budget below, so both must outlive
  // every task that uses it.
  std::atomic<std::uint32_t> done{0};
  MemoryBudget budget(kRunMemoryBudget);
  CompressContext context{settings, work_folder, &progress, static_cast<std::uint32_t>(rows.size()), &done, &budget};

  // A progress sink that throws, or a pool that cannot start, ends the shoot.
  auto results = collect_compressed_parallel(rows, context);
  if (!results) return std::unexpected(results.error());

  CompressedShoot shoot;
  // Summed on this thread once the parallel step has returned, so the totals need no atomics. A
  // failed photo adds to none of them, not even its source bytes.
  for (auto& r : *results) {
    if (r) {
      shoot.total_source_bytes += r->source_bytes;
      // Thumbnails count here too: a preview of 300000 bytes with a thumbnail of 20000 adds
      // 320000.
      shoot.total_preview_bytes += r->preview_bytes + r->thumb_bytes;
      shoot.photos.push_back(std::move(*r));
    } else {
      shoot.failed.push_back(std::move(r.error()));
    }
  }
  sort_compressed_by_index(shoot.photos);
  return shoot;
}

}  // namespace process
