// What the kept-copies files share beyond the public header: the registry of
// folder names, the naming rules, where the kept root and the registry lie, and
// the download lanes of kept_fetch. Tests reach the pieces through this header.
#pragma once

#include <map>

#include "api/api.hpp"
#include "kept/kept.hpp"

namespace kept {

// project id -> folder name under the kept root.
using KeptFolders = std::map<std::string, std::string>;

// A delivered photo to download back from the service.
struct FetchItem {
  std::string original_filename;
  std::string key;  // image key, e.g. d/0001.jpg
};

// ---- names and the registry ----------------------------------------------------

// The registry file; missing, unreadable or malformed gives an empty registry.
KeptFolders read_kept_folders(const std::filesystem::path& registry);

// A folder name from a shoot title: mapped, trimmed, at most 80 characters,
// reserved device names suffixed with "_", "撮影" when nothing is left.
std::string folder_name_from_title(std::string_view title);

// White space off both ends, leading dots off, trailing dots and blanks off.
std::string trim_folder_name(std::string_view name);

// The proposed name, or "{} ({})" with 2, 3, ... when another project already
// holds it (compared in Unicode lower case).
std::string unique_folder_name(std::string_view proposed, const KeptFolders& registry, std::string_view project_id);

// The kept copy's file name for a delivered photo's original file name; never
// empty, never "." or "..", never holds a separator.
std::string kept_file_name(std::string_view original_filename);

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 before the first "." (ASCII, any case).
bool is_reserved_device_name(std::string_view name);

// Drops control characters and replaces the nine characters that file names
// may not hold by full-width look-alikes.
std::string map_name_characters(std::string_view text);

// Writes bytes to a temporary file of this writer's own beside destination
// (".{name}.{pid}-{random}.part") and renames it over destination. A failed write or rename removes the temporary file, so a
// destination is either absent, its old self, or complete.
std::expected<void, std::string> write_via_part_file(const std::filesystem::path& destination, std::string_view bytes);

// Where the kept root and the registry lie; shared by the resolution and the
// status query, which must find them the same way and fail with the same texts.
struct KeptPlaces {
  std::filesystem::path root;      // Pictures/moravend (never created here)
  std::filesystem::path registry;  // <data folder>/kept-folders.json
};

// The Pictures folder is looked up first, so its text wins when both are missing.
std::expected<KeptPlaces, std::string> kept_places();

// ---- the download lanes of kept_fetch -------------------------------------

// What one download run shares between its threads.
struct FetchRun {
  std::vector<FetchItem> items;
  std::filesystem::path folder;
  api::ClientPtr client;
  std::string api_base;
  std::string token;
  std::string project_id;
  records::ProgressSink progress;
  SavedFileCallback on_saved;
};

// Runs min(items, 4) fetch_worker threads (none without items) and joins
// them. The error is the text of an unexpected fault inside a worker.
std::expected<void, std::string> fetch_in_lanes(const FetchRun& run, KeptResult& result);

// One download thread's loop; takes items from next until none is left.
// REQUIRES: called through fetch_in_lanes, which owns the shared state.
struct FetchShared;
void fetch_worker(const FetchRun& run, FetchShared& shared);

}  // namespace kept
