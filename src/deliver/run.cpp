// The delivery run from start to end. Once the photos are compressed the run
// always ends with a result in which every photo has its outcome; the only
// errors after that point are faults of the lanes themselves. The work folder
// lives under a lock until the run ends, however it ends; one that a killed
// run left is removed by the next delivery.
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "deliver/deliver_internal.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"

namespace deliver {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToDeliver = "対応する画像が見つかりませんでした";

void report(const records::ProgressSink& progress, std::string stage, std::uint32_t done, std::uint32_t total) {
  if (progress) progress(records::ProgressEvent{std::move(stage), done, total, ""});
}

std::vector<records::ScanEntry> keep_only(std::vector<records::ScanEntry> rows, const std::string& folder,
                                          const std::vector<std::string>& only) {
  const std::unordered_set<std::string> wanted(only.begin(), only.end());
  std::vector<records::ScanEntry> kept_rows;
  for (auto& row : rows) {
    if (wanted.contains(relative_path_text(folder, row.path))) kept_rows.push_back(std::move(row));
  }
  return kept_rows;
}

// The lock file of one project's deliveries: "delivery-locks/{id}.lock" in the
// data folder. An id outside letters, digits, "-" and "_" is written in hex
// after a "~", which no plain id holds, so every id has a file name of its own
// that cannot climb out of the folder.
std::optional<fs::path> delivery_lock_path(std::string_view project_id) {
  auto data = platform::data_folder();
  if (!data) return std::nullopt;
  const bool plain = platform::is_plain_id(project_id);
  std::string name = plain ? std::string(project_id) : "~";
  if (!plain) {
    for (unsigned char c : project_id) name += fmt::format("{:02x}", c);
  }
  return *data / "delivery-locks" / (name + ".lock");
}

// Waits for and holds the project's delivery lock. Without a data folder, or
// when the lock file cannot be made, the run goes on unguarded: the other
// program could not find the lock either, and refusing the delivery would
// help no one.
platform::FileLock lock_project(std::string_view project_id, const std::function<void()>& would_wait) {
  auto path = delivery_lock_path(project_id);
  if (!path || !platform::create_private_folders(path->parent_path())) return {};
  auto lock = platform::lock_file(*path, would_wait);
  return lock ? std::move(*lock) : platform::FileLock{};
}

std::expected<DeliverResult, std::string> deliver_folder(const DeliveryOptions& options,
                                                         const records::ProgressSink& progress,
                                                         const std::function<void()>& would_wait) {
  const auto start = std::chrono::steady_clock::now();

  auto rows = process::scan_folder(options.folder);
  if (!rows) return std::unexpected(rows.error());
  if (options.only) *rows = keep_only(std::move(*rows), options.folder, *options.only);
  if (rows->empty()) return std::unexpected(std::string(kNothingToDeliver));
  const auto row_count = static_cast<std::uint32_t>(rows->size());
  report(progress, "scanning", row_count, row_count);

  // Held from reading the numbers in use until every photo is uploaded.
  platform::FileLock project_lock = lock_project(options.project_id, would_wait);
  auto deliveries = api::list_deliveries(options.api_base, options.token, options.project_id);
  if (!deliveries) return std::unexpected(deliveries.error());
  auto client = api::client();
  if (!client) return std::unexpected(client.error());

  auto work = platform::start_work_folder(platform::temp_folder() / "moravend-delivery");
  if (!work) return std::unexpected(work.error());
  const fs::path work_folder = work->path();
  auto compressed = process::compress_for_delivery(*rows, options.max_edge, options.quality, work_folder, progress);
  if (!compressed) return std::unexpected(compressed.error());
  const std::vector<DeliveryPhoto>& photos = compressed->photos;
  const auto photo_count = static_cast<std::uint32_t>(photos.size());

  Numbering numbering = numbering_from_deliveries(*deliveries);
  const std::vector<std::uint64_t> numbers = assign_numbers(photos, numbering);
  const std::vector<DeliveryGroup> groups = group_by_number(numbers);

  UploadContext context{numbering.with_thumb, *client, &options, work_folder};
  std::vector<std::optional<DeliveryOutcome>> slots(photos.size());
  if (auto uploaded = upload_in_lanes(options.lanes, groups, photos, numbers, context, progress, photo_count, slots);
      !uploaded) {
    return std::unexpected(uploaded.error());
  }
  project_lock = platform::FileLock{};
  auto outcomes = collect_outcomes(std::move(slots));
  if (!outcomes) return std::unexpected(outcomes.error());

  DeliverResult result;
  result.project_id = options.project_id;
  if (options.kept_folder) {
    const std::string project_id = options.project_id;
    result.kept =
        kept::keep_delivered_copies(*options.kept_folder, delivered_items_for_keeping(photos, *outcomes, work_folder),
                                    [project_id](const fs::path& saved) { on_kept_file_saved(project_id, saved); });
  }

  result.failed = std::move(compressed->failed);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const DeliveryOutcome& outcome = (*outcomes)[i];
    if (!outcome.sent) {
      result.failed.emplace_back(photos[i].original_filename, outcome.reason);
      continue;
    }
    ++result.delivered;
    result.total_bytes += photos[i].bytes;
    if (outcome.thumb_problem) {
      result.failed.emplace_back(fmt::format("{} (thumb)", photos[i].original_filename), *outcome.thumb_problem);
    }
  }

  work->remove();
  report(progress, "done", result.delivered, photo_count);
  result.avg_kb = result.delivered == 0 ? 0.0 : static_cast<double>(result.total_bytes) / result.delivered / 1024.0;
  result.elapsed_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace

std::expected<DeliverResult, std::string> run_delivery(const DeliveryOptions& options,
                                                       const records::ProgressSink& progress,
                                                       const std::function<void()>& would_wait) {
  return platform::catch_fault_as<DeliverResult>([&] { return deliver_folder(options, progress, would_wait); },
                                                 [](std::optional<std::string_view> what) {
                                                   return what ? fmt::format("納品処理で予期しない失敗が起きました: {}",
                                                                             *what)
                                                               : std::string("納品処理で予期しない失敗が起きました");
                                                 });
}

std::vector<kept::KeepItem> delivered_items_for_keeping(const std::vector<DeliveryPhoto>& photos,
                                                        const std::vector<DeliveryOutcome>& outcomes,
                                                        const fs::path& work_folder) {
  std::vector<kept::KeepItem> items;
  for (std::size_t i = 0; i < photos.size() && i < outcomes.size(); ++i) {
    if (outcomes[i].sent)
      items.push_back(kept::KeepItem{photos[i].original_filename, work_folder / photos[i].full_key});
  }
  return items;
}

std::string serialize_delivery_result(const DeliverResult& r) { return json::compact(json::to_json(r)); }

}  // namespace deliver
