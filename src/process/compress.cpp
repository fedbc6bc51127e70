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
#include "process/process.hpp"
#include "process/work_files.hpp"

namespace process {
namespace fs = std::filesystem;

namespace {

std::string unexpected_fault_text(const char* what) {
  return fmt::format("圧縮処理で予期しない失敗が起きました: {}", what);
}

// The smallest decode that still serves both outputs at their full quality.
DecodeOptions decode_options_for(const CompressSettings& s) {
  DecodeOptions options;
  if (s.preview_edge != 0 && s.thumb_edge != 0) options.min_long_edge = std::max(s.preview_edge, s.thumb_edge);
  return options;
}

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
  auto image = decode_image(fs::path(row.path), decode_options_for(s));
  if (!image) return std::unexpected(Failure{row.file_name, image.error()});
  auto preview = resize_encode_write(*image, s.preview_edge, s.preview_quality, context.work_folder / photo.preview_key);
  if (!preview) return std::unexpected(Failure{row.file_name, preview.error()});
  auto thumb = resize_encode_write(*image, s.thumb_edge, s.thumb_quality, context.work_folder / photo.thumb_key);
  if (!thumb) return std::unexpected(Failure{row.file_name, thumb.error()});

  photo.width = preview->width;
  photo.height = preview->height;
  photo.preview_bytes = preview->bytes;
  photo.thumb_bytes = thumb->bytes;
  return photo;
}

}  // namespace

std::expected<api::ManifestPhoto, Failure> compress_one(std::size_t position, const api::ScanEntry& row,
                                                        const CompressContext& context) {
  std::expected<api::ManifestPhoto, Failure> result = std::unexpected(Failure{row.file_name, {}});
  try {
    result = compress_files(position, row, context);
  } catch (const std::exception& e) {
    // Out of memory on one huge photo fails that photo, not the shoot.
    result = std::unexpected(Failure{row.file_name, unexpected_fault_text(e.what())});
  } catch (...) {
    result = std::unexpected(Failure{row.file_name, unexpected_fault_text("unknown")});
  }
  const std::uint32_t done = context.done->fetch_add(1, std::memory_order_seq_cst) + 1;
  if (context.progress && *context.progress) {
    (*context.progress)(api::ProgressEvent{"compressing", done, context.total, row.file_name});
  }
  return result;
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
    if (auto made = create_work_folder(work_folder / sub); !made) return std::unexpected(made.error());
  }
  std::atomic<std::uint32_t> done{0};
  CompressContext context{settings, work_folder, &progress, static_cast<std::uint32_t>(rows.size()), &done};

  std::vector<std::expected<api::ManifestPhoto, Failure>> results;
  try {
    results = collect_compressed_parallel(rows, context);
  } catch (const std::exception& e) {
    // A progress sink that throws, or a pool that cannot start, ends the shoot.
    return std::unexpected(unexpected_fault_text(e.what()));
  } catch (...) {
    return std::unexpected(unexpected_fault_text("unknown"));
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
