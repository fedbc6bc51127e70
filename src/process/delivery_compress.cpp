// The delivery compression: a full-size JPEG and a thumbnail per photo, made on
// the oneTBB pool from one decode, results placed by position.
#include <algorithm>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "process/process_internal.hpp"

namespace process {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kThumbEdge = 480;
constexpr float kThumbQuality = 70.0f;

using PhotoOrFailure = std::expected<DeliveryPhoto, records::Failure>;

PhotoOrFailure compress_files(std::size_t position, const records::ScanEntry& row,
                              const DeliveryCompressContext& context) {
  // The number is one-based and shared by both keys: position 0 gives d/0001.jpg and dt/0001.jpg.
  // Four digits is a minimum width, so position 9999 gives d/10000.jpg.
  const auto index = static_cast<std::uint32_t>(position + 1);
  DeliveryPhoto photo;
  photo.original_filename = row.file_name;
  photo.full_key = fmt::format("d/{:04}.jpg", index);
  photo.thumb_key = fmt::format("dt/{:04}.jpg", index);
  photo.index = index;

  // Each key is also the output's path below the work folder, so the d and dt folders must exist
  // before this runs.
  auto files =
      write_two_outputs(fs::path(row.path), {context.max_edge, context.quality, context.work_folder / photo.full_key},
                        {kThumbEdge, kThumbQuality, context.work_folder / photo.thumb_key}, *context.budget);
  if (!files) return std::unexpected(std::pair{row.file_name, files.error()});
  photo.bytes = files->main.bytes;
  photo.thumb_bytes = files->thumb.bytes;
  photo.width = files->main.width;
  photo.height = files->main.height;
  return photo;
}

}  // namespace

// Runs concurrently for different rows. The counter and the budget are reached through pointers
// that are dereferenced unchecked, so the context must carry both.
PhotoOrFailure compress_one_for_delivery(std::size_t position, const records::ScanEntry& row,
                                         const DeliveryCompressContext& context) {
  return compress_and_report<DeliveryPhoto>(
      row, [&] { return compress_files(position, row, context); }, *context.done, context.total, context.progress);
}

std::expected<DeliveryCompression, std::string> compress_for_delivery(const std::vector<records::ScanEntry>& rows,
                                                                      std::uint32_t max_edge, float quality,
                                                                      const fs::path& work_folder,
                                                                      const records::ProgressSink& progress) {
  // Made before the parallel work starts, since the photos are written straight into these
  // folders; a failure here ends the run with nothing compressed.
  for (const char* sub : {"d", "dt"}) {
    if (auto made = platform::create_private_folders(work_folder / sub); !made) return std::unexpected(made.error());
  }
  // The context keeps only the addresses of the counter and the budget, so both must outlive the
  // parallel calls. One budget serves all rows, which bounds the run and not each photo.
  std::atomic<std::uint32_t> done{0};
  MemoryBudget budget(kRunMemoryBudget);
  DeliveryCompressContext context{max_edge, quality, work_folder, &progress, static_cast<std::uint32_t>(rows.size()),
                                  &done,    &budget};
  auto results = map_rows_parallel<PhotoOrFailure>(
      rows.size(), [&](std::size_t i) { return compress_one_for_delivery(i, rows[i], context); });
  // An error here loses the whole run, while a single photo's failure travels inside its own
  // result.
  if (!results) return std::unexpected(results.error());

  DeliveryCompression out;
  // A failed photo leaves a gap in the numbering: if the second of three fails, the photos keep
  // indexes 1 and 3.
  for (auto& result : *results) {
    if (result)
      out.photos.push_back(std::move(*result));
    else
      out.failed.push_back(std::move(result.error()));
  }
  std::stable_sort(out.photos.begin(), out.photos.end(),
                   [](const DeliveryPhoto& a, const DeliveryPhoto& b) { return a.index < b.index; });
  return out;
}

}  // namespace process
