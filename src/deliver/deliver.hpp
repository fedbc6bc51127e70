// Delivery from local folders: the per-project record of delivered files
// (folder-delivered/<project id>.json in the data folder), the listing of a
// folder's images, and the folder plan that compares a folder with what the
// client kept and what was already delivered.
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
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.hpp"
#include "json/json.hpp"
#include "kept/kept.hpp"
#include "process/extensions.hpp"

namespace deliver {

// ---- folder listing -------------------------------------------------------------

// One supported image below a listed folder.
struct ListingRow {
  std::string relative_path;  // "/" between folder names
  std::string file_name;
  std::filesystem::path path;  // the listed folder joined with the relative components
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // milliseconds since 1970, negative before
  bool stable = false;        // set by the folder plan
  bool operator==(const ListingRow&) const = default;
};

// (size, modified milliseconds)
using FileStamp = std::pair<std::uint64_t, std::int64_t>;

// Whole milliseconds since 1970, truncated toward zero (negative before 1970).
std::int64_t modified_millis(std::chrono::system_clock::time_point t);
std::int64_t modified_millis(std::filesystem::file_time_type t);

// Every plain file below folder (links not followed, unreadable entries
// skipped) whose name does not start with "." and whose extension is a
// supported image one, sorted by relative path in byte order. Never fails.
std::vector<ListingRow> list_folder_images(const std::filesystem::path& folder);

// The row for one file found by the walk of root, or none when it is skipped.
// relative is the entry's path below root with "/" separators.
std::optional<ListingRow> read_listing_entry(const std::filesystem::directory_entry& entry,
                                             std::string_view relative);

// relative path -> (size, modified); of two rows with one path the later wins.
std::map<std::string, FileStamp> listing_to_map(const std::vector<ListingRow>& rows);

// ---- delivery records -------------------------------------------------------------

// delivered file path (as text) -> (size, modified)
using DeliveryRecord = std::map<std::string, FileStamp>;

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

// <data folder>/folder-delivered/<id>.json; none for an id that is empty or holds
// anything but ASCII letters, digits, "-" and "_", or without a data folder.
std::optional<std::filesystem::path> folder_delivered_path(std::string_view project_id);

// The record; missing, unreadable or malformed gives an empty record.
DeliveryRecord read_folder_delivered(const std::filesystem::path& record_path);

// Writes the whole record (compact) through a temporary file of this writer's
// own, renamed over the record; failures ignored.
// REQUIRES: the folder-delivered lock is held (the callers below take it).
void write_folder_delivered(const std::filesystem::path& record_path, const DeliveryRecord& record);

// Adds every snapshot row whose file name is not a failed name to the project's
// record, then drops the project's cached plan data. Takes the folder-delivered
// lock, and inside it briefly the plan-cache lock.
void record_delivered_files(DeliverySnapshot snapshot, const api::FailureList& failed);

// Adds one file with its present size and modified time to the project's
// record. Takes the folder-delivered lock; safe from several threads at once.
void record_delivered_file(std::string_view project_id, const std::filesystem::path& path);

// The saved-file callback that the delivery run hands to keep_delivered_copies.
void on_kept_file_saved(std::string_view project_id, const std::filesystem::path& path);

// The listing of folder (only the rows whose relative path is in only, when
// given), taken before a delivery so that the recorded values are the ones sent.
DeliverySnapshot snapshot_delivery_folder(std::string_view project_id, const std::filesystem::path& folder,
                                          const std::optional<std::vector<std::string>>& only);

// ---- comparisons ----------------------------------------------------------------------

// Whether folder is the project's kept-copies folder; false when that cannot be
// resolved. Resolving may register a folder name for the project.
bool is_kept_folder(std::string_view project_id, std::string_view title, const std::filesystem::path& folder);

// Both paths canonical and equal; when either cannot be canonicalised, the
// given paths compared component by component.
bool is_same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The original file names with status "keep" across the selections, one per
// distinct lower-cased stem, first occurrence winning.
std::vector<std::string> selection_keep_names(const std::vector<json::Value>& selections);

// The kept stem that stem stands for: an equal one, else the longest that is a
// proper prefix followed by " ", "(", "-", "." or "_" (last of equal length).
std::optional<std::string> match_selection_stem(std::string_view stem, const std::vector<std::string>& kept_stems);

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
// clock for the age of cached service data. Tests replace them.
struct PlanClock {
  std::function<std::int64_t()> now_millis;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
};
// Installs a clock; a member left empty falls back to the real clock.
void set_plan_clock(PlanClock clock);
PlanClock plan_clock();

// What the plan needs from the service; plan_folder uses the real calls.
struct PlanService {
  std::function<std::expected<std::vector<json::Value>, std::string>()> fetch_selections;
  std::function<std::expected<json::Value, std::string>()> list_deliveries;
};

// Compares the folder (the kept-copies folder when none is given) with the
// project's kept selection photos and its deliveries. Service data is cached
// per project for 600 s unless refresh. Takes the snapshot lock and the
// plan-cache lock, one at a time, never during a service call.
std::expected<FolderPlan, std::string> plan_folder(std::string_view api_base, std::string_view token,
                                                   std::string_view project_id, std::string_view title,
                                                   const std::optional<std::string>& folder, bool refresh);

// plan_folder with the service calls handed in.
std::expected<FolderPlan, std::string> plan_folder_using(const PlanService& service, std::string_view project_id,
                                                         std::string_view title,
                                                         const std::optional<std::string>& folder, bool refresh);

// The project's selection replies, the default selection first; empty when the
// service has none. The first failing fetch fails the call.
std::expected<std::vector<json::Value>, std::string> fetch_all_selections(std::string_view api_base,
                                                                          std::string_view token,
                                                                          std::string_view project_id);

// Shows the folder (the kept-copies folder, created, when none is given) in the
// file manager through platform::open_folder.
std::expected<void, std::string> open_folder(std::string_view project_id, std::string_view title,
                                             const std::optional<std::string>& folder);

// The plan as one compact JSON object, members in declaration order.
std::string serialize_folder_plan(const FolderPlan& plan);

// Sets out["kept"]: the KeptResult object when present, null when absent.
void serialize_kept_field(json::Ordered& out, const std::optional<kept::KeptResult>& kept);

// Forgets every folder snapshot and cached service data, as at program start.
// For tests.
void reset_plan_state();

}  // namespace deliver

template <>
struct json::Record<deliver::FolderPlan> {
  using P = deliver::FolderPlan;
  static constexpr std::string_view name = "FolderPlan";
  static constexpr auto fields = std::tuple{
      field("folder", &P::folder),       field("label", &P::label),
      field("is_shoot_folder", &P::is_shoot_folder), field("exists", &P::exists),
      field("photos", &P::photos),       field("writing", &P::writing),
      field("send", &P::send),           field("new_count", &P::new_count),
      field("edited_count", &P::edited_count), field("delivered_count", &P::delivered_count),
      field("missing", &P::missing),     field("extra", &P::extra),
      field("has_selection", &P::has_selection)};
};
