// Delivery of finished photos from local folders: the delivery run (re-encode
// with thumbnails, stable delivery numbers, parallel upload lanes, kept copies
// afterwards), the per-project record of delivered files
// (folder-delivered/<project id>.json in the data folder), and the folder plan
// that compares a folder with what the client kept and what was delivered.
//
// Locks, always taken in this order and never the other way:
//   1. the folder-delivered lock (every read-modify-write of any record): a
//      process-wide mutex, then the flock of the folder-delivered folder,
//      which keeps the desktop program and the command-line program apart,
//   2. the plan-cache lock (the service data of the folder plan).
// The folder-snapshot lock is taken alone. The kept-folders registry lock of
// kept::resolve_kept_folder is never taken while one of these is held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "kept/kept.hpp"
#include "platform/platform.hpp"
#include "records/records.hpp"

namespace deliver {

// ---- the delivery run -------------------------------------------------------------

// The arguments of one run, built by the caller.
struct DeliveryOptions {
  std::string folder;
  std::string project_id;
  std::string api_base;
  std::string token;
  std::optional<std::filesystem::path> kept_folder;  // none: no kept copies
  std::optional<std::vector<std::string>> only;      // relative paths with "/"
  std::size_t lanes = 6;                             // 0 counts as 1
  std::uint32_t max_edge = 3600;
  float quality = 85.0f;
};

// The run's result.
struct DeliverResult {
  std::string project_id;
  std::uint32_t delivered = 0;
  records::FailureList failed;
  std::uint64_t total_bytes = 0;
  double avg_kb = 0;
  double elapsed_secs = 0;
  std::optional<kept::KeptResult> kept;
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
                                                       const records::ProgressSink& progress,
                                                       const std::function<void()>& would_wait = {});

// The compact JSON of a result; "kept" only when present.
std::string serialize_delivery_result(const DeliverResult& result);

// ---- delivery records -------------------------------------------------------------

struct SnapshotRow {
  std::string file_name;
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

// The files of a delivery as they were when it started.
struct DeliverySnapshot {
  std::string project_id;
  std::vector<SnapshotRow> rows;
};

// The listing of folder (only the rows whose relative path is in only, when
// given), taken before a delivery so that the recorded values are the ones sent.
DeliverySnapshot snapshot_delivery_folder(std::string_view project_id, const std::filesystem::path& folder,
                                          const std::optional<std::vector<std::string>>& only);

// Adds every snapshot row whose file name is not a failed name to the project's
// record, then drops the project's cached plan data. Takes the folder-delivered
// lock, and inside it briefly the plan-cache lock.
void record_delivered_files(DeliverySnapshot snapshot, const records::FailureList& failed);

// Adds one file with its present size and modified time to the project's
// record. Takes the folder-delivered lock; safe from several threads at once.
void record_delivered_file(std::string_view project_id, const std::filesystem::path& path);

// The saved-file callback of kept copies: records the copy as delivered for
// the project (takes the folder-delivered lock).
void on_kept_file_saved(std::string_view project_id, const std::filesystem::path& path);

// Whether folder is the project's kept-copies folder; false when that cannot be
// resolved. Resolving may register a folder name for the project.
bool is_kept_folder(std::string_view project_id, std::string_view title, const std::filesystem::path& folder);

// ---- folder plan --------------------------------------------------------------------

struct FolderPlan {
  std::string folder;
  std::string label;
  bool is_shoot_folder = false;
  bool exists = false;
  std::uint32_t photos = 0;
  std::uint32_t writing = 0;
  std::vector<std::string> send;
  std::uint32_t new_count = 0;
  std::uint32_t edited_count = 0;
  std::uint32_t delivered_count = 0;
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  bool has_selection = false;
  bool operator==(const FolderPlan&) const = default;
};

// The clocks of the folder plan: wall time for the age of files, a monotonic
// clock for the age of cached service data. A member left empty is the real
// clock; tests hand in their own.
struct PlanClock {
  std::function<std::int64_t()> now_millis;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
};

// Compares the folder (the kept-copies folder when none is given) with the
// project's kept selection photos and its deliveries. Service data is cached
// per project for 600 s unless refresh. Takes the snapshot lock and the
// plan-cache lock, one at a time, never during a service call.
std::expected<FolderPlan, std::string> plan_folder(std::string_view api_base, std::string_view token,
                                                   std::string_view project_id, std::string_view title,
                                                   const std::optional<std::string>& folder, bool refresh,
                                                   const PlanClock& clock = {});

// The project's selection replies, the default selection first; empty when the
// service has none. The first failing fetch fails the call.
std::expected<std::vector<json::Value>, std::string> fetch_all_selections(std::string_view api_base,
                                                                          std::string_view token,
                                                                          std::string_view project_id);

// Shows the folder (the kept-copies folder, created, when none is given) in the
// file manager through the opener (xdg-open unless a test hands in its own).
std::expected<void, std::string> open_folder(std::string_view project_id, std::string_view title,
                                             const std::optional<std::string>& folder,
                                             const platform::FolderOpener& opener = platform::open_folder);

// The plan as one compact JSON object, members in declaration order.
std::string serialize_folder_plan(const FolderPlan& plan);

}  // namespace deliver

template <>
struct json::Record<deliver::DeliverResult> {
  using R = deliver::DeliverResult;
  static constexpr std::string_view name = "DeliverResult";
  // Without a kept folder the member is left out, not written as null.
  static constexpr auto fields = std::tuple{
      field("project_id", &R::project_id),   field("delivered", &R::delivered), field("failed", &R::failed),
      field("total_bytes", &R::total_bytes), field("avg_kb", &R::avg_kb),       field("elapsed_secs", &R::elapsed_secs),
      field("kept", &R::kept, kOmitNone)};
};

template <>
struct json::Record<deliver::FolderPlan> {
  using P = deliver::FolderPlan;
  static constexpr std::string_view name = "FolderPlan";
  static constexpr auto fields = std::tuple{field("folder", &P::folder),
                                            field("label", &P::label),
                                            field("is_shoot_folder", &P::is_shoot_folder),
                                            field("exists", &P::exists),
                                            field("photos", &P::photos),
                                            field("writing", &P::writing),
                                            field("send", &P::send),
                                            field("new_count", &P::new_count),
                                            field("edited_count", &P::edited_count),
                                            field("delivered_count", &P::delivered_count),
                                            field("missing", &P::missing),
                                            field("extra", &P::extra),
                                            field("has_selection", &P::has_selection)};
};
