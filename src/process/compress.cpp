// The compression of a new shoot: one preview and one thumbnail per photo, made
// on the oneTBB pool, results placed by position so that scheduling never
// changes the outcome.
#include <algorithm>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "platform/platform.hpp"
#include "process/new_shoot.hpp"
#include "process/photo_outputs.hpp"
#include "process/process.hpp"

namespace process {
namespace fs = std::filesystem;

namespace {

std::expected<api::ManifestPhoto, Failure> compress_files(std::size_t position, const api::ScanEntry& row,
                                                          const CompressContext& context) {
  const std::uint32_t index = static_cast<std::uint32_t>(position + 1);
  api::ManifestPhoto photo;
  photo.index = index;
  photo.original_filename = row.file_name;
  photo.preview_key = fmt::format("p/{:04}.jpg", index);
  photo.thumb_key = fmt::format("t/{:04}.jpg", index);
  photo.source_bytes = row.bytes;

  const CompressSettings& s = context.settings;
  auto files = write_two_outputs(fs::path(row.path),
                                 {s.preview_edge, s.preview_quality, context.work_folder / photo.preview_key},
                                 {s.thumb_edge, s.thumb_quality, context.work_folder / photo.thumb_key});
  if (!files) return std::unexpected(Failure{row.file_name, files.error()});
  photo.width = files->main.width;
  photo.height = files->main.height;
  photo.preview_bytes = files->main.bytes;
  photo.thumb_bytes = files->thumb.bytes;
  return photo;
}

}  // namespace

std::expected<api::ManifestPhoto, Failure> compress_one(std::size_t position, const api::ScanEntry& row,
                                                        const CompressContext& context) {
  return compress_and_report<api::ManifestPhoto>(
      row, [&] { return compress_files(position, row, context); }, *context.done, context.total, context.progress);
}

std::vector<std::expected<api::ManifestPhoto, Failure>> collect_compressed_parallel(
    const std::vector<api::ScanEntry>& rows, const CompressContext& context) {
  std::vector<std::optional<std::expected<api::ManifestPhoto, Failure>>> slots(rows.size());
  tbb::parallel_for(std::size_t{0}, rows.size(), [&](std::size_t i) { slots[i] = compress_one(i, rows[i], context); });
  std::vector<std::expected<api::ManifestPhoto, Failure>> results;
  results.reserve(rows.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

void sort_compressed_by_index(std::vector<api::ManifestPhoto>& photos) {
  std::stable_sort(photos.begin(), photos.end(),
                   [](const api::ManifestPhoto& a, const api::ManifestPhoto& b) { return a.index < b.index; });
}

std::expected<CompressedShoot, std::string> compress_all(const std::vector<api::ScanEntry>& rows,
                                                         const CompressSettings& settings,
                                                         const fs::path& work_folder,
                                                         const api::ProgressSink& progress) {
  for (const char* sub : {"p", "t"}) {
    if (auto made = platform::create_private_folders(work_folder / sub); !made) return std::unexpected(made.error());
  }
  std::atomic<std::uint32_t> done{0};
  CompressContext context{settings, work_folder, &progress, static_cast<std::uint32_t>(rows.size()), &done};

  std::vector<std::expected<api::ManifestPhoto, Failure>> results;
  try {
    results = collect_compressed_parallel(rows, context);
  } catch (const std::exception& e) {
    // A progress sink that throws, or a pool that cannot start, ends the shoot.
    return std::unexpected(compress_fault_text(e.what()));
  } catch (...) {
    return std::unexpected(compress_fault_text("unknown"));
  }

  CompressedShoot shoot;
  for (auto& r : results) {
    if (r) {
      shoot.total_source_bytes += r->source_bytes;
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
