// What the delivery module's own files share: the folder listing, the record
// files, the numbering and the upload lanes of a run, and the folder plan's
// clock and service seams. Tests reach the pieces through this header; other
// modules use deliver.hpp.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "api/api.hpp"
#include "deliver/deliver.hpp"
#include "process/process.hpp"

namespace deliver {

using process::DeliveryPhoto;
// The listing's photo test is the scan's own, so that a folder plan and a
// new shoot agree on which files are photos.
using process::is_supported_image_path;

// ---- the delivery run -------------------------------------------------------------

// What happened to one photo's upload.
struct DeliveryOutcome {
  bool sent = false;
  std::optional<std::string> thumb_problem;  // sent, thumbnail not certainly there
  std::string reason;                        // failed
  static DeliveryOutcome delivered(std::optional<std::string> problem) { return {true, std::move(problem), {}}; }
  static DeliveryOutcome failed(std::string why) { return {false, std::nullopt, std::move(why)}; }
  bool operator==(const DeliveryOutcome&) const = default;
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
  const records::ProgressSink* progress = nullptr;
  std::uint32_t total = 0;
  std::atomic<std::size_t> next_group{0};
  std::mutex progress_mutex;  // guards uploaded and the "uploading" report
  std::uint32_t uploaded = 0;
};

// Body of one lane: takes groups until none is left. May throw; upload_in_lanes
// turns that into the run's error.
std::vector<std::pair<std::size_t, DeliveryOutcome>> upload_worker(LaneShared& shared);

// Runs min(max(lanes, 1), groups) lanes on scoped threads (none without
// groups) and fills one slot per photo. Fails when a lane cannot start or ends
// with an unexpected fault.
std::expected<void, std::string> upload_in_lanes(std::size_t lanes, const std::vector<DeliveryGroup>& groups,
                                                 const std::vector<DeliveryPhoto>& photos,
                                                 const std::vector<std::uint64_t>& numbers,
                                                 const UploadContext& context, const records::ProgressSink& progress,
                                                 std::uint32_t total,
                                                 std::vector<std::optional<DeliveryOutcome>>& slots);

// One outcome per photo; fails when a slot was left empty.
std::expected<std::vector<DeliveryOutcome>, std::string> collect_outcomes(
    std::vector<std::optional<DeliveryOutcome>>&& slots);

// The sent photos (thumbnail problem or not), in index order, with their files.
std::vector<kept::KeepItem> delivered_items_for_keeping(const std::vector<DeliveryPhoto>& photos,
                                                        const std::vector<DeliveryOutcome>& outcomes,
                                                        const std::filesystem::path& work_folder);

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

// Every plain file below folder (links not followed, no folder entered twice,
// unreadable entries skipped) whose name does not start with "." and whose extension is a
// supported image one, sorted by relative path in byte order. Never fails.
std::vector<ListingRow> list_folder_images(const std::filesystem::path& folder);

// What the walk's status call tells about an entry, links not followed.
struct EntryStatus {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // as modified_millis
};

// The entry's type, size and modified time from the one status the walk read,
// or none when they do not fit.
std::optional<EntryStatus> entry_status(const struct stat& st);

// The row for one file found by the walk of root, or none when it is skipped.
// relative is the entry's path below root with "/" separators; status is the
// one the walk read for it.
std::optional<ListingRow> read_listing_entry(const std::filesystem::path& path, const EntryStatus& status,
                                             std::string_view relative);

// relative path -> (size, modified); of two rows with one path the later wins.
std::map<std::string, FileStamp> listing_to_map(const std::vector<ListingRow>& rows);

// ---- delivery records -------------------------------------------------------------

// delivered file path (as text) -> (size, modified)
using DeliveryRecord = std::map<std::string, FileStamp>;

// <data folder>/folder-delivered/<id>.json; none for an id that is empty or holds
// anything but ASCII letters, digits, "-" and "_", or without a data folder.
std::optional<std::filesystem::path> folder_delivered_path(std::string_view project_id);

// The record; missing, unreadable or malformed gives an empty record.
DeliveryRecord read_folder_delivered(const std::filesystem::path& record_path);

// Writes the whole record (compact) through a temporary file of this writer's
// own, renamed over the record; failures ignored.
// REQUIRES: the folder-delivered lock is held (the callers below take it).
void write_folder_delivered(const std::filesystem::path& record_path, const DeliveryRecord& record);

// ---- comparisons ----------------------------------------------------------------------

// Both paths canonical and equal; when either cannot be canonicalised, the
// given paths compared component by component.
bool is_same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The name without its last extension, lower-cased: what the selection and the
// plan compare file names by.
std::string lower_stem(std::string_view name);

// The original file names with status "keep" across the selections, one per
// distinct lower-cased stem, first occurrence winning.
std::vector<std::string> selection_keep_names(const std::vector<json::Value>& selections);

// The kept stem that stem stands for: an equal one, else the longest that is a
// proper prefix followed by " ", "(", "-", "." or "_" (last of equal length).
std::optional<std::string> match_selection_stem(std::string_view stem, const std::vector<std::string>& kept_stems);

// ---- folder plan --------------------------------------------------------------------

// What the plan needs from the service; plan_folder uses the real calls.
struct PlanService {
  std::function<std::expected<std::vector<json::Value>, std::string>()> fetch_selections;
  std::function<std::expected<json::Value, std::string>()> list_deliveries;
};

// plan_folder with the service calls handed in.
std::expected<FolderPlan, std::string> plan_folder_using(const PlanService& service, const PlanClock& clock,
                                                         std::string_view project_id, std::string_view title,
                                                         const std::optional<std::string>& folder, bool refresh);

// Sets out["kept"]: the KeptResult object when present, null when absent.
void serialize_kept_field(json::Ordered& out, const std::optional<kept::KeptResult>& kept);

// Forgets every folder snapshot and cached service data, as at program start.
// For tests.
void reset_plan_state();

}  // namespace deliver
