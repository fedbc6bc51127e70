// The delivery run: finished photos are re-encoded with thumbnails, given
// stable delivery numbers (a file name delivered before keeps its number), and
// uploaded over parallel lanes that share one service client; kept copies of
// the delivered photos are saved afterwards when a kept folder is given.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "api/records.hpp"
#include "kept/kept.hpp"

namespace deliver {

// The arguments of one run, built by the caller.
struct DeliveryOptions {
  std::string folder;
  std::string project_id;
  std::string api_base;
  std::string token;
  std::optional<std::filesystem::path> kept_folder;  // none: no kept copies
  std::optional<std::vector<std::string>> only;      // relative paths with "/"
  std::size_t lanes = 6;                              // 0 counts as 1
  std::uint32_t max_edge = 3600;
  float quality = 85.0f;
};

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

// What happened to one photo's upload.
struct DeliveryOutcome {
  bool sent = false;
  std::optional<std::string> thumb_problem;  // sent, thumbnail not certainly there
  std::string reason;                        // failed
  static DeliveryOutcome delivered(std::optional<std::string> problem) { return {true, std::move(problem), {}}; }
  static DeliveryOutcome failed(std::string why) { return {false, std::nullopt, std::move(why)}; }
  bool operator==(const DeliveryOutcome&) const = default;
};

// The run's result.
struct DeliverResult {
  std::string project_id;
  std::uint32_t delivered = 0;
  api::FailureList failed;
  std::uint64_t total_bytes = 0;
  double avg_kb = 0;
  double elapsed_secs = 0;
  std::optional<kept::KeptResult> kept;
};

// Delivery numbers from the service's list: file name -> number, and the
// highest number in use. Numbers are kept 64-bit so that the next number after
// the largest 32-bit one cannot wrap around onto a photo already delivered.
struct Numbering {
  std::unordered_map<std::string, std::uint64_t> numbers;
  std::uint64_t highest = 0;
  bool with_thumb = false;
};

// Photos sharing a delivery number are uploaded one after the other.
struct DeliveryGroup {
  std::uint64_t number = 0;
  std::vector<std::size_t> positions;  // into the photo list, in index order
};

// What every lane reads.
struct UploadContext {
  bool with_thumb = false;
  api::ClientPtr client;
  const DeliveryOptions* options = nullptr;
  std::filesystem::path work_folder;
};

// The whole run (blocking). Errors only before the uploads start, or when a
// lane meets an unexpected fault; per-photo failures are in the result.
//
// Runs of one project exclude each other, across processes too: from listing
// the service's deliveries to the last upload a run holds the project's lock
// file in the data folder, so two runs never number new photos from the same
// highest number. A run that must wait calls would_wait once, on the calling
// thread, before it waits; runs of different projects never wait.
std::expected<DeliverResult, std::string> run_delivery(const DeliveryOptions& options,
                                                       const api::ProgressSink& progress,
                                                       const std::function<void()>& would_wait = {});

// The number in a service key "d/<digits>.jpg" ("+" allowed first, at most
// 4294967295), or none for any other key.
std::optional<std::uint32_t> parse_delivery_key(std::string_view key);

// Reads the deliveries list reply ("deliveries", "upload_with_thumb").
Numbering numbering_from_deliveries(const json::Value& reply);

// The number of every photo, in photo order; new names continue after the
// highest number and are added to the numbering.
std::vector<std::uint64_t> assign_numbers(const std::vector<DeliveryPhoto>& photos, Numbering& numbering);

// Groups by number, ordered by each group's first photo.
std::vector<DeliveryGroup> group_by_number(const std::vector<std::uint64_t>& numbers);

// "0007.jpg", "12345.jpg".
std::string delivery_key(std::uint64_t number);

// The path relative to the delivery folder as the only-list spells it.
std::string relative_path_text(const std::string& folder, const std::string& path);

// One photo's upload: with-thumb in one request, or photo then thumbnail.
DeliveryOutcome upload_photo(bool with_thumb, const api::Client& client, const DeliveryOptions& options,
                             const std::filesystem::path& work_folder, const DeliveryPhoto& photo,
                             std::string_view key);

// State shared by the lanes of one run.
struct LaneShared {
  const std::vector<DeliveryGroup>* groups = nullptr;
  const std::vector<DeliveryPhoto>* photos = nullptr;
  const std::vector<std::uint64_t>* numbers = nullptr;
  const UploadContext* context = nullptr;
  const api::ProgressSink* progress = nullptr;
  std::uint32_t total = 0;
  std::atomic<std::size_t> next_group{0};
  std::mutex progress_mutex;  // guards uploaded and the "uploading" report
  std::uint32_t uploaded = 0;
};

// Body of one lane: takes groups until none is left. May throw; upload_in_lanes
// turns that into the run's error.
std::vector<std::pair<std::size_t, DeliveryOutcome>> upload_worker(LaneShared& shared);

// Runs min(max(lanes, 1), groups) lanes on scoped threads and fills one slot per
// photo. Fails when a lane cannot start or ends with an unexpected fault.
std::expected<void, std::string> upload_in_lanes(std::size_t lanes, const std::vector<DeliveryGroup>& groups,
                                                 const std::vector<DeliveryPhoto>& photos,
                                                 const std::vector<std::uint64_t>& numbers,
                                                 const UploadContext& context, const api::ProgressSink& progress,
                                                 std::uint32_t total,
                                                 std::vector<std::optional<DeliveryOutcome>>& slots);

// One outcome per photo; fails when a slot was left empty.
std::expected<std::vector<DeliveryOutcome>, std::string> collect_outcomes(
    std::vector<std::optional<DeliveryOutcome>>&& slots);

// The sent photos (thumbnail problem or not), in index order, with their files.
std::vector<kept::KeepItem> delivered_items_for_keeping(const std::vector<DeliveryPhoto>& photos,
                                                        const std::vector<DeliveryOutcome>& outcomes,
                                                        const std::filesystem::path& work_folder);

// The saved-file callback of the run's kept copies: records the copy as
// delivered for the project (takes the folder-delivered lock).
void on_kept_file_saved(const std::string& project_id, const std::filesystem::path& path);

// The compact JSON of a result; "kept" only when present.
std::string serialize_delivery_result(const DeliverResult& result);

}  // namespace deliver

template <>
struct json::Record<deliver::DeliverResult> {
  using R = deliver::DeliverResult;
  static constexpr std::string_view name = "DeliverResult";
  // Without a kept folder the member is left out, not written as null.
  static constexpr auto fields = std::tuple{
      field("project_id", &R::project_id), field("delivered", &R::delivered),
      field("failed", &R::failed),         field("total_bytes", &R::total_bytes),
      field("avg_kb", &R::avg_kb),         field("elapsed_secs", &R::elapsed_secs),
      field("kept", &R::kept, kOmitNone)};
};

namespace process {

// What one delivery compression gives: successes by index, failures in row order.
struct DeliveryCompression {
  std::vector<deliver::DeliveryPhoto> photos;
  api::FailureList failed;
};

// Read-only state shared by the delivery compression tasks, plus their counter.
struct DeliveryCompressContext {
  std::uint32_t max_edge = 0;
  float quality = 85.0f;
  std::filesystem::path work_folder;
  const api::ProgressSink* progress = nullptr;
  std::uint32_t total = 0;
  std::atomic<std::uint32_t>* done = nullptr;
};

// Creates work_folder/d and work_folder/dt and compresses every row on the pool
// into d/NNNN.jpg (max_edge, quality) and dt/NNNN.jpg (480, 70).
std::expected<DeliveryCompression, std::string> compress_for_delivery(const std::vector<api::ScanEntry>& rows,
                                                                      std::uint32_t max_edge, float quality,
                                                                      const std::filesystem::path& work_folder,
                                                                      const api::ProgressSink& progress);

// One row of the above (0-based position); counts and reports it.
std::expected<deliver::DeliveryPhoto, std::pair<std::string, std::string>> compress_one_for_delivery(
    std::size_t position, const api::ScanEntry& row, const DeliveryCompressContext& context);

}  // namespace process
