// The bridge to Lightroom Classic: both programs install the plug-in into
// Classic's modules folder, leave it selections and requests as files in that
// folder, nudge Classic with lightroom:// URLs (or start it) and read the
// plug-in's answers. Nothing is called across the two processes; they meet only
// in the plug-in folder. Every operation runs on its caller's thread, blocks it
// until done and returns its result or one text for the user.
//
// The outside world (where Classic and its settings are, whether it runs, the
// URL opener, the clocks) is reached through the host of
// lightroom_classic_internal.hpp, which tests replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"

namespace lightroom_classic {

template <class T>
using Result = std::expected<T, std::string>;

// ---- folders and the plug-in ---------------------------------------------------

// ${XDG_CONFIG_HOME:-$HOME/.config}/Adobe/Lightroom; none without an absolute base.
std::optional<std::filesystem::path> settings_root();
// $ProgramFiles/Adobe/Adobe Lightroom Classic/Lightroom.exe when that names a
// regular file (links followed); none otherwise, also when the variable is unset.
std::optional<std::filesystem::path> exe_path();
// settings root + Modules/moravend.lrplugin, and its exchange folders (path arithmetic only).
std::filesystem::path plugin_dir(const std::filesystem::path& settings_root);
std::filesystem::path requests_dir(const std::filesystem::path& settings_root);
std::filesystem::path answers_dir(const std::filesystem::path& settings_root);
std::filesystem::path pending_dir(const std::filesystem::path& settings_root);

struct PluginInstallOutcome {
  bool fresh = false;    // Info.lua was not there when the install began
  bool changed = false;  // at least one plug-in file was written
  bool operator==(const PluginInstallOutcome&) const = default;
};

// Brings the eight plug-in files to the bytes built into the program (a file
// already equal is left untouched) and creates the pending folder.
// Error: "プラグインを入れられません: {}".
Result<PluginInstallOutcome> install_plugin(const std::filesystem::path& settings_root);

struct ClassicPrepareResult {
  bool available = false;       // Lightroom.exe is there
  bool restart_needed = false;  // a plug-in file changed while Classic runs
  bool operator==(const ClassicPrepareResult&) const = default;
};

// Start-up of the desktop UI: installs the plug-in, removes leftovers of older
// plug-in versions, empties requests and answers (removing export folders that
// answers name) and removes export folders older than a day. Never fails; does
// nothing at all when Classic is not installed.
ClassicPrepareResult prepare();

// Whether the folder is one our export made: its path is absolute, it is a
// real folder (not a link) and its last component is UTF-8 starting with
// "moravend-deliver-". A trailing "/" names the same folder. Only such a
// folder is delivered from or removed.
bool is_export_folder(const std::filesystem::path& folder);

// Removes an export folder (see is_export_folder) with its contents;
// otherwise nothing. Failures are ignored.
void remove_export_folder(const std::filesystem::path& folder);

json::Ordered serialize_prepare_result(const ClassicPrepareResult& r);

// ---- exchange files ---------------------------------------------------------------

// "d" and 32 lower-case hex digits of a fresh random UUID; new for every request.
std::string new_request_id();

// Writes the value (compact, keys sorted) as requests/{name}.json under a
// temporary name first. Error: "Adobe Lightroom Classic に頼めません: {}".
Result<void> write_request(const std::filesystem::path& settings_root, std::string_view name, const json::Value& value);

// The file name (without ".json") of a pending selection: {project} or
// {project}_{selection_id}; {project} is `project_id` when it is made only of
// ASCII letters, digits, "-" and "_" (and not empty), else "selection".
std::string pending_name(const json::Value& selection);

// ---- detecting and starting Classic ----------------------------------------------

// Whether a process of the current user is Lightroom Classic. Never fails: any failure is false.
bool is_running();

// A running Classic gets the URL; otherwise Lightroom.exe is started without
// arguments. Errors: "Adobe Lightroom Classic を開けません: {}",
// "Adobe Lightroom Classic が見つかりません".
Result<void> open_url(const std::string& url);

// ---- handing a selection over ------------------------------------------------------

struct ClassicSendResult {
  bool restart_needed = false;  // first install while Classic runs: no URL was opened
  std::string collection;       // where the plug-in will gather the photos
  bool operator==(const ClassicSendResult&) const = default;
};

// Installs the plug-in, leaves the selection (with shot_on and capture times
// added) in pending/ and nudges or starts Classic. The selection is taken over
// and changed.
Result<ClassicSendResult> send_selection(json::Value selection, const std::optional<std::string>& shot_on,
                                         const std::optional<std::string>& source_folder);

// Sets `captured_at` (YYYY-MM-DDTHH:MM:SS) on every kept photo whose file in the
// folder has an EXIF DateTimeOriginal. Only plain file names are looked up;
// anything else, and unreadable files, are skipped. Never fails.
void add_capture_times(json::Value& selection, const std::filesystem::path& folder);

// The collection the plug-in puts a selection's photos into.
std::string collection_name(const json::Value& selection);

json::Ordered serialize_send_result(const ClassicSendResult& r);

// ---- record of delivered Lightroom photos --------------------------------------------

// Hashing for maps and sets keyed by stems, so that a std::string_view finds a
// std::string key without a copy. Deliberately not noexcept: libstdc++ then
// keeps each key's hash in its node, so walking a bucket never hashes stored
// stems again (which made large plans grow faster than linearly).
struct StemHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Stem (case kept) -> develop-settings fingerprint at its last delivery.
using ClassicDeliveredMap = std::unordered_map<std::string, std::string, StemHash, std::equal_to<>>;

// The text before the last "." (the whole name without one); case kept.
std::string_view stem_of(std::string_view file_name);

// data folder/classic-delivered/{id}.json for an id of ASCII letters, digits,
// "-" and "_"; none for any other id or without a data folder.
std::optional<std::filesystem::path> classic_delivered_path(std::string_view project_id);
// The record, or empty for every failure (missing, damaged, a non-text value).
ClassicDeliveredMap read_classic_delivered(const std::filesystem::path& path);
// Replaces the record through a temporary file of its own; failures are silent.
void write_classic_delivered(const std::filesystem::path& path, const ClassicDeliveredMap& map);
// Records the fingerprints of a delivered export: photos whose delivery failed
// keep their entry, photos without a fingerprint lose theirs. Never fails.
void record_classic_delivered(std::string_view project_id, const records::ExportDone& done,
                              const records::FailureList& failures);

// ---- delivery plan --------------------------------------------------------------------

struct ClassicPlan {
  std::string source;
  std::vector<std::string> send;  // uuids to export, in the answer's order
  std::uint32_t new_count = 0;
  std::uint32_t edited_count = 0;
  std::uint32_t delivered_count = 0;
  std::vector<std::string> missing;      // kept stems neither in the catalogue nor delivered; sorted
  std::vector<std::string> extra;        // sent names the client did not keep; sorted
  std::vector<std::string> unavailable;  // names to send whose file is missing; sorted
  bool has_selection = false;
  bool operator==(const ClassicPlan&) const = default;
};

// Asks the plug-in for the shoot's catalogue photos (waiting up to 30 s, or
// 180 s when Classic had to be started) and compares them with the kept photos
// of the selections, the service's deliveries and the fingerprint record.
Result<ClassicPlan> plan_delivery(std::string project_id, std::string title, std::vector<json::Value> selections,
                                  std::optional<std::string> shot_on, std::optional<std::string> source_folder,
                                  const json::Value& deliveries);

// Whether a delivered photo changed since: by the recorded fingerprint when
// both exist, else by its edit time against the delivery time.
bool is_edited_since_delivery(const records::ClassicPhoto& photo, std::int64_t delivered_at,
                              const ClassicDeliveredMap& history);

// Stem of `original_filename` -> `created_at` (RFC 3339) as Unix seconds; a
// later item wins; items without both are skipped.
using DeliveredTimes = std::unordered_map<std::string, std::int64_t, StemHash, std::equal_to<>>;
DeliveredTimes map_delivered_times(const std::vector<json::Value>& items);

json::Ordered serialize_plan(const ClassicPlan& plan);

// ---- export --------------------------------------------------------------------------

// Set by the UI's cancel command; cleared by each export when it starts and
// read at every poll.
extern std::atomic<bool> EXPORT_CANCEL;

// Has the plug-in export the photos as JPEG files into a fresh folder,
// reporting "exporting" progress to the sink (on this thread), honouring
// EXPORT_CANCEL, and ending when Classic closes or makes no progress for 600 s.
// The caller owns the folder the result names.
Result<records::ExportDone> export_photos(const std::vector<std::string>& ids, const records::ProgressSink& sink);

}  // namespace lightroom_classic

template <>
struct json::Record<lightroom_classic::ClassicPrepareResult> {
  using R = lightroom_classic::ClassicPrepareResult;
  static constexpr std::string_view name = "ClassicPrepareResult";
  static constexpr auto fields =
      std::tuple{field("available", &R::available, kRequired), field("restart_needed", &R::restart_needed, kRequired)};
};

template <>
struct json::Record<lightroom_classic::ClassicSendResult> {
  using R = lightroom_classic::ClassicSendResult;
  static constexpr std::string_view name = "ClassicSendResult";
  static constexpr auto fields = std::tuple{field("restart_needed", &R::restart_needed, kRequired),
                                            field("collection", &R::collection, kRequired)};
};

template <>
struct json::Record<lightroom_classic::ClassicPlan> {
  using P = lightroom_classic::ClassicPlan;
  static constexpr std::string_view name = "ClassicPlan";
  static constexpr auto fields = std::tuple{field("source", &P::source, kRequired),
                                            field("send", &P::send, kRequired),
                                            field("new_count", &P::new_count, kRequired),
                                            field("edited_count", &P::edited_count, kRequired),
                                            field("delivered_count", &P::delivered_count, kRequired),
                                            field("missing", &P::missing, kRequired),
                                            field("extra", &P::extra, kRequired),
                                            field("unavailable", &P::unavailable, kRequired),
                                            field("has_selection", &P::has_selection, kRequired)};
};
