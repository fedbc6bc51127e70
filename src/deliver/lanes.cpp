// Upload lanes: threads sharing one client take whole groups (photos with one
// delivery number), so two uploads under one key never overlap. Each lane
// places its outcomes into their slots when it ends; a lane that fails
// unexpectedly fails the run instead of leaving a photo without an outcome.
#include <mutex>

#include <fmt/format.h>

#include "deliver/deliver_internal.hpp"
#include "platform/platform.hpp"

namespace deliver {
namespace fs = std::filesystem;

namespace {

// The text of a fault that an upload lane did not expect; `what` is the
// exception's text ("unknown" for one without).
std::string lane_fault_text(std::optional<std::string_view> what) {
  return fmt::format("アップロード処理で予期しない失敗が起きました: {}", what.value_or("unknown"));
}

}  // namespace

DeliveryOutcome upload_photo(bool with_thumb, const api::Client& client, const DeliveryOptions& options,
                             const fs::path& work_folder, const DeliveryPhoto& photo, std::string_view key) {
  const fs::path full = work_folder / photo.full_key;
  const fs::path thumb = work_folder / photo.thumb_key;
  if (with_thumb) {
    auto sent = api::upload_delivery_with_thumb(client, options.api_base, options.token, options.project_id, key,
                                                photo.original_filename, photo.width, photo.height, full, thumb);
    if (!sent) return DeliveryOutcome::failed(sent.error());
    return DeliveryOutcome::delivered(std::move(*sent));
  }
  auto sent = api::upload_delivery(client, options.api_base, options.token, options.project_id, key,
                                   photo.original_filename, photo.width, photo.height, full);
  if (!sent) return DeliveryOutcome::failed(sent.error());
  auto thumb_sent = api::upload_delivery_thumb(client, options.api_base, options.token, options.project_id, key, thumb);
  if (!thumb_sent) return DeliveryOutcome::delivered(thumb_sent.error());
  return DeliveryOutcome::delivered(std::nullopt);
}

std::vector<std::pair<std::size_t, DeliveryOutcome>> upload_worker(LaneShared& shared) {
  std::vector<std::pair<std::size_t, DeliveryOutcome>> outcomes;
  const UploadContext& context = *shared.context;
  for (;;) {
    const std::size_t g = shared.next_group.fetch_add(1);
    if (g >= shared.groups->size()) break;
    const DeliveryGroup& group = (*shared.groups)[g];
    for (std::size_t position : group.positions) {
      const DeliveryPhoto& photo = (*shared.photos)[position];
      DeliveryOutcome outcome = upload_photo(context.with_thumb, *context.client, *context.options, context.work_folder,
                                             photo, delivery_key((*shared.numbers)[position]));
      outcomes.emplace_back(position, std::move(outcome));
      std::lock_guard lock(shared.progress_mutex);
      ++shared.uploaded;
      if (*shared.progress) {
        (*shared.progress)(records::ProgressEvent{"uploading", shared.uploaded, shared.total, photo.original_filename});
      }
    }
  }
  return outcomes;
}

std::expected<void, std::string> upload_in_lanes(std::size_t lanes, const std::vector<DeliveryGroup>& groups,
                                                 const std::vector<DeliveryPhoto>& photos,
                                                 const std::vector<std::uint64_t>& numbers,
                                                 const UploadContext& context, const records::ProgressSink& progress,
                                                 std::uint32_t total,
                                                 std::vector<std::optional<DeliveryOutcome>>& slots) {
  // Nothing to upload (every photo failed to compress): no lane is started,
  // since run_lanes always starts at least one.
  if (groups.empty()) return {};
  const std::size_t lane_count = std::min(std::max<std::size_t>(lanes, 1), groups.size());
  LaneShared shared;
  shared.groups = &groups;
  shared.photos = &photos;
  shared.numbers = &numbers;
  shared.context = &context;
  shared.progress = &progress;
  shared.total = total;

  std::mutex slots_lock;
  auto ran = platform::run_lanes(
      lane_count,
      [&] {
        auto outcomes = upload_worker(shared);
        std::lock_guard lock(slots_lock);
        for (auto& [position, outcome] : outcomes) slots[position] = std::move(outcome);
      },
      lane_fault_text);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::expected<std::vector<DeliveryOutcome>, std::string> collect_outcomes(
    std::vector<std::optional<DeliveryOutcome>>&& slots) {
  return platform::collect_slots(std::move(slots), lane_fault_text(process::kPhotoWithoutResult));
}

}  // namespace deliver
