// Kept copies: the photographer's own copies of delivered photos, one folder per
// project under Pictures/moravend. This module owns the registry of those
// folder names (kept-folders.json in the data folder), the rules that turn
// titles and delivered file names into safe names, and the saving, downloading
// and counting of kept copies. Every function blocks on the calling thread;
// only kept_fetch starts threads of its own, and joins them before it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "api/records.hpp"
#include "json/json.hpp"

namespace kept {

// project id -> folder name under the kept root.
using KeptFolders = std::map<std::string, std::string>;

// Called with the full path of each kept copy right after it was renamed into
// place. REQUIRES: callable from several threads at once (kept_fetch calls it
// from its download threads, outside its own locks).
using SavedFileCallback = std::function<void(const std::filesystem::path&)>;

// The outcome of saving or downloading kept copies.
struct KeptResult {
  std::string folder;
  std::string label;
  std::uint32_t saved = 0;
  std::uint32_t locked = 0;  // downloads refused with "delivery_locked"
  api::FailureList failed;   // (original file name, reason)
  bool operator==(const KeptResult&) const = default;
};

// Where a project's kept copies are and how many of some photos lack one.
struct KeptStatus {
  std::optional<std::string> folder;  // only when the folder exists
  std::string label;
  std::uint32_t missing = 0;
  bool operator==(const KeptStatus&) const = default;
};

// A delivered photo whose compressed file the delivery run still holds.
struct KeepItem {
  std::string original_filename;
  std::filesystem::path file;
};

// A delivered photo to download back from the service.
struct FetchItem {
  std::string original_filename;
  std::string key;  // image key, e.g. d/0001.jpg
};

// ---- names and the registry ----------------------------------------------------

// The registry file; missing, unreadable or malformed gives an empty registry.
KeptFolders read_kept_folders(const std::filesystem::path& registry);

// The project's kept-copies folder (Pictures/moravend/<name>). A project without
// a registered name gets one from its title, saved at once. Never creates the
// folder itself. Takes the process-wide registry lock around the whole
// read-modify-write and, to add an entry, the flock of the data folder, so
// concurrent resolutions in this program or another never lose an entry.
std::expected<std::filesystem::path, std::string> resolve_kept_folder(std::string_view project_id,
                                                                    std::string_view title);

// A folder name from a shoot title: mapped, trimmed, at most 80 characters,
// reserved device names suffixed with "_", "撮影" when nothing is left.
std::string folder_name_from_title(std::string_view title);

// White space off both ends, leading dots off, trailing dots and blanks off.
std::string trim_folder_name(std::string_view name);

// The proposed name, or "{} ({})" with 2, 3, ... when another project already
// holds it (compared in Unicode lower case).
std::string unique_folder_name(std::string_view proposed, const KeptFolders& registry,
                               std::string_view project_id);

// "ピクチャ/moravend/<last component of folder>".
std::string folder_label(const std::filesystem::path& folder);

// The kept copy's file name for a delivered photo's original file name; never
// empty, never "." or "..", never holds a separator.
std::string kept_file_name(std::string_view original_filename);

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 before the first "." (ASCII, any case).
bool is_reserved_device_name(std::string_view name);

// Drops control characters and replaces the nine characters that file names
// may not hold by full-width look-alikes.
std::string map_name_characters(std::string_view text);

// ---- saving, downloading and counting -------------------------------------------

// Copies each item's compressed file into folder under its kept name (numbered
// "{} ({}){}" when different originals share a name). Creates folder first.
// Failures are per item, in item order; the callback runs after each rename.
KeptResult keep_delivered_copies(const std::filesystem::path& folder, const std::vector<KeepItem>& items,
                                 const SavedFileCallback& on_saved);

// Downloads the project's delivered photos whose kept copy is missing, on at
// most four threads sharing one client. Progress "keeping" is reported under a
// lock, one report per photo. Fails only before the downloads start, or when a
// download thread meets an unexpected fault.
std::expected<KeptResult, std::string> kept_fetch(std::string_view api_base, std::string_view token,
                                                  std::string_view project_id, std::string_view title,
                                                  const api::ProgressSink& progress,
                                                  const SavedFileCallback& on_saved);

// Which folder holds the project's kept copies and how many of names have no
// copy there. Never writes the registry; never fails.
KeptStatus kept_status(std::string_view project_id, std::string_view title, const std::vector<std::string>& names);

// Writes bytes to ".{name}.part" beside destination and renames it over
// destination. A failed write or rename removes the temporary file, so a
// destination is either absent, its old self, or complete.
std::expected<void, std::string> write_via_part_file(const std::filesystem::path& destination,
                                                     std::string_view bytes);

// The compact JSON forms: {"folder","label","saved","locked","failed"} and
// {"folder" (string or null),"label","missing"}.
json::Ordered kept_result_json(const KeptResult& r);
std::string serialize_kept_result(const KeptResult& r);
std::string kept_result_to_json(const KeptResult& r);
std::string serialize_kept_status(const KeptStatus& s);

// ---- pieces of kept_fetch, exposed for tests -------------------------------------

// What one download run shares between its threads.
struct FetchRun {
  std::vector<FetchItem> items;
  std::filesystem::path folder;
  api::ClientPtr client;
  std::string api_base;
  std::string token;
  std::string project_id;
  api::ProgressSink progress;
  SavedFileCallback on_saved;
};

// Runs min(items, 4) fetch_worker threads and joins them. The error is the
// text of an unexpected fault inside a worker.
std::expected<void, std::string> fetch_in_lanes(const FetchRun& run, KeptResult& result);

// One download thread's loop; takes items from next until none is left.
// REQUIRES: called through fetch_in_lanes, which owns the shared state.
struct FetchShared;
void fetch_worker(const FetchRun& run, FetchShared& shared);

}  // namespace kept

template <>
struct json::Record<kept::KeptResult> {
  using R = kept::KeptResult;
  static constexpr std::string_view name = "KeptResult";
  static constexpr auto fields = std::tuple{field("folder", &R::folder), field("label", &R::label),
                                            field("saved", &R::saved), field("locked", &R::locked),
                                            field("failed", &R::failed)};
};

template <>
struct json::Record<kept::KeptStatus> {
  using S = kept::KeptStatus;
  static constexpr std::string_view name = "KeptStatus";
  // An absent folder is written as null.
  static constexpr auto fields =
      std::tuple{field("folder", &S::folder), field("label", &S::label), field("missing", &S::missing)};
};
