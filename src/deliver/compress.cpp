// The delivery compression: a full-size JPEG and a thumbnail per photo, made on
// the oneTBB pool from one decode, results placed by position.
#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "deliver/run.hpp"
#include "platform/platform.hpp"
#include "process/photo_outputs.hpp"
#include "process/process.hpp"

namespace process {
namespace fs = std::filesystem;

namespace {

// The thumbnail's size and quality are fixed here, while those of the full-size JPEG come from the
// caller.
constexpr std::uint32_t kThumbEdge = 480;
constexpr float kThumbQuality = 70.0f;

using PhotoOrFailure = std::expected<deliver::DeliveryPhoto, std::pair<std::string, std::string>>;

PhotoOrFailure compress_files(std::size_t position, const api::ScanEntry& row,
                              const DeliveryCompressContext& context) {
  // Names count from 1 and are padded to at least four digits: position 0 gives d/0001.jpg and
  // dt/0001.jpg, position 9999 gives d/10000.jpg. They name files in the work folder only; the
  // delivery number is assigned separately by assign_numbers.
  const auto index = static_cast<std::uint32_t>(position + 1);
  deliver::DeliveryPhoto photo;
  photo.original_filename = row.file_name;
  photo.full_key = fmt::format("d/{:04}.jpg", index);
  photo.thumb_key = fmt::format("dt/{:04}.jpg", index);
  photo.index = index;

  auto files = write_two_outputs(fs::path(row.path), {context.max_edge, context.quality, context.work_folder / photo.full_key},
                                 {kThumbEdge, kThumbQuality, context.work_folder / photo.thumb_key});
  if (!files) return std::unexpected(std::pair{row.file_name, files.error()});
  photo.bytes = files->main.bytes;
  photo.thumb_bytes = files->thumb.bytes;
  photo.width = files->main.width;
  photo.height = files->main.height;
  return photo;
}

}  // namespace

// Needs context.done to be non-null and a position no other call of the run uses, since the
// position alone decides both output file names.
PhotoOrFailure compress_one_for_delivery(std::size_t position, const api::ScanEntry& row,
                                         const DeliveryCompressContext& context) {
  return compress_and_report<deliver::DeliveryPhoto>(
      row, [&] { return compress_files(position, row, context); }, *context.done, context.total, context.progress);
}

std::expected<DeliveryCompression, std::string> compress_for_delivery(const std::vector<api::ScanEntry>& rows,
                                                                      std::uint32_t max_edge, float quality,
                                                                      const fs::path& work_folder,
                                                                      const api::ProgressSink& progress) {
  // Both folders must match the prefixes of the keys built in compress_files, and they are made
  // before any task starts.
  for (const char* sub : {"d", "dt"}) {
    if (auto made = platform::create_private_folders(work_folder / sub); !made) return std::unexpected(made.error());
  }
  std::atomic<std::uint32_t> done{0};
  DeliveryCompressContext context{max_edge, quality, work_folder, &progress, static_cast<std::uint32_t>(rows.size()),
                                  &done};
  // The outer optional tells a photo without a result from one that failed. Sized up front, so
  // each task writes only its own element and no lock is needed.
  std::vector<std::optional<PhotoOrFailure>> slots(rows.size());
  try {
    // Blocks until the tasks have ended, so they may use done and context from this stack frame.
    // An exception from a task arrives here and fails the whole call, unlike a failure returned
    // for one photo.
    tbb::parallel_for(std::size_t{0}, rows.size(),
                      [&](std::size_t i) { slots[i] = compress_one_for_delivery(i, rows[i], context); });
  } catch (const std::exception& e) {
    return std::unexpected(compress_fault_text(e.what()));
  } catch (...) {
    return std::unexpected(compress_fault_text("unknown"));
  }

  DeliveryCompression out;
  for (auto& slot : slots) {
    if (!slot) return std::unexpected(compress_fault_text("結果のない写真があります"));
    if (*slot) out.photos.push_back(std::move(**slot));
    else out.failed.push_back(std::move(slot->error()));
  }
  // Failed photos leave gaps in the indexes: of three rows with the second failing, photos 1 and 3
  // remain, in that order.
  std::stable_sort(out.photos.begin(), out.photos.end(),
                   [](const deliver::DeliveryPhoto& a, const deliver::DeliveryPhoto& b) { return a.index < b.index; });
  return out;
}

}  // namespace process
