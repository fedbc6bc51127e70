// Inside the bridge: the folders and the plug-in install, the exchange files
// and the answer records read from them, the record of delivered photos and the
// plan's steps, shared by the bridge's files and its tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lightroom_classic/lightroom_classic.hpp"
#include "platform/platform.hpp"

namespace lightroom_classic {

// ---- the Linux host's pieces, for tests that meet real processes -----------------------

// True when the executable's file name is Lightroom.exe or Lightroom and its
// path holds "Lightroom Classic" (ASCII letters compared case-insensitively).
bool is_classic_executable(std::string_view exe_path);
// The executable of a process as /proc shows it; none when unreadable.
std::optional<std::string> process_executable(pid_t pid);
// The owner of a process (the owner of its /proc folder); none when it is gone.
std::optional<uid_t> process_owner(pid_t pid);
// The processes of one user that run Classic's program, in /proc order.
std::vector<pid_t> classic_processes(uid_t owner);

// ---- the plug-in's answers ------------------------------------------------------------

// One photo of the catalogue.
struct ClassicPhoto {
  std::string uuid;
  std::string name;
  std::int64_t edited_at = 0;
  std::optional<std::string> fingerprint;
  bool available = true;
};

// The answer to a list request.
struct ListAnswer {
  std::string source;
  std::vector<ClassicPhoto> photos;
  std::optional<std::string> error;
};

// The progress answer of an export, read again and again while it runs.
struct ExportProgress {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};

// Each answer file is one JSON document: the record, or the JSON reader's error.
json::Result<ListAnswer> parse_list_answer(std::string_view text);
json::Result<ExportProgress> parse_export_progress(std::string_view text);
json::Result<ExportDone> parse_export_done(std::string_view text);
json::Ordered export_failure_json(const ExportFailure& f);

// Reads an answer file: the record, or none while it is missing, unreadable
// or not (yet) of the record's form.
std::optional<ListAnswer> read_list_answer(const std::filesystem::path& file);
std::optional<ExportProgress> read_export_progress(const std::filesystem::path& file);
std::optional<ExportDone> read_export_done(const std::filesystem::path& file);

// ---- folders and the plug-in ---------------------------------------------------

// ${XDG_CONFIG_HOME:-$HOME/.config}/Adobe/Lightroom; none without an absolute base.
std::optional<std::filesystem::path> settings_root(Host& host);
inline std::optional<std::filesystem::path> settings_root() { return settings_root(system_host()); }
// $ProgramFiles/Adobe/Adobe Lightroom Classic/Lightroom.exe when that names a
// regular file (links followed); none otherwise, also when the variable is unset.
std::optional<std::filesystem::path> exe_path(Host& host);
inline std::optional<std::filesystem::path> exe_path() { return exe_path(system_host()); }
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

namespace detail {
// One plug-in file as built in from moravend.lrplugin/.
struct PluginFile {
  std::string_view name;
  std::string bytes;
};
// The eight plug-in files in install order; an error only when the program
// was built without one of them.
std::expected<std::vector<PluginFile>, std::string> plugin_files();
}  // namespace detail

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

// How exchange files are replaced: a unique temporary name, then the rename.
// Not flushed to disk: they live for seconds, and a crash loses the exchange anyway.
inline const platform::ReplaceOptions kExchange{.flush_to_disk = false};

// The URLs that make the plug-in look at its folder.
inline constexpr std::string_view kApplyUrl = "lightroom://jp.moravend.lightroom/apply";
inline constexpr std::string_view kDeliverUrl = "lightroom://jp.moravend.lightroom/deliver";

// A running Classic gets the URL; otherwise Lightroom.exe is started without
// arguments. Errors: "Adobe Lightroom Classic を開けません: {}",
// "Adobe Lightroom Classic が見つかりません".
Result<void> open_url(Host& host, const std::string& url);
inline Result<void> open_url(const std::string& url) { return open_url(system_host(), url); }

// Texts shared by several operations.
inline constexpr std::string_view kNoSettingsRoot = "Adobe Lightroom Classic の設定フォルダが分かりません";
inline constexpr std::string_view kNoAnswerRunning =
    "Adobe Lightroom Classic から返事がありません。開き直してから、もう一度押してください";

// ---- handing a selection over ------------------------------------------------------

// Sets `captured_at` (YYYY-MM-DDTHH:MM:SS) on every kept photo whose file in the
// folder has an EXIF DateTimeOriginal. Only plain file names are looked up;
// anything else, and unreadable files, are skipped. Never fails.
void add_capture_times(json::Value& selection, const std::filesystem::path& folder);

// The capture time (YYYY-MM-DDTHH:MM:SS) of a photo's file in the folder, as
// add_capture_times sets it; none for a name that is not a bare file name, a
// file that cannot be read or one without a usable DateTimeOriginal.
std::optional<std::string> folder_capture_time(const std::filesystem::path& folder, std::string_view name);

// The collection the plug-in puts a selection's photos into.
std::string collection_name(const json::Value& selection);

// A member of a JSON object; none when the value is no object or lacks the
// member, and for text_member and list_member also when the member is of
// another type. The pointers live as long as the object is left unchanged.
const json::Value* member(const json::Value& object, std::string_view key);
const std::string* text_member(const json::Value& object, std::string_view key);
const json::Value* list_member(const json::Value& object, std::string_view key);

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

// ---- the plan's steps ------------------------------------------------------------------

// Whether a delivered photo changed since: by the recorded fingerprint when
// both exist, else by its edit time against the delivery time.
bool is_edited_since_delivery(const ClassicPhoto& photo, std::int64_t delivered_at, const ClassicDeliveredMap& history);

// Stem of `original_filename` -> `created_at` (RFC 3339) as Unix seconds; a
// later item wins; items without both are skipped.
using DeliveredTimes = std::unordered_map<std::string, std::int64_t, StemHash, std::equal_to<>>;
DeliveredTimes map_delivered_times(const std::vector<json::Value>& items);

// Unix seconds of an RFC 3339 time ("T", "t" or a space between date and time,
// an optional fraction dropped, "Z"/"z" or an offset applied); none otherwise.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// One kept photo of the plan's keep list.
struct KeepEntry {
  json::Value captured_at;  // text or null
  std::string original_filename;
};

// Step 3 of the plan: one entry per kept stem across all selections, in order.
// With a source folder, the capture time of each entry's file replaces the
// selection's own `captured_at` when it can be read.
std::vector<KeepEntry> keep_list(const std::vector<json::Value>& selections,
                                 const std::optional<std::string>& source_folder);

// Steps 10 to 17 of the plan on an answer already read: compares, sorts and
// adopts fingerprints (saving the history when it has a path).
ClassicPlan compare_with_catalogue(const ListAnswer& answer, const std::vector<KeepEntry>& keep,
                                   const json::Value& deliveries,
                                   const std::optional<std::filesystem::path>& history_path);

}  // namespace lightroom_classic

template <>
struct json::Record<lightroom_classic::ClassicPhoto> {
  using P = lightroom_classic::ClassicPhoto;
  static constexpr std::string_view name = "ClassicPhoto";
  static constexpr auto fields = std::tuple{field("uuid", &P::uuid, kRequired), field("name", &P::name, kRequired),
                                            field("edited_at", &P::edited_at), field("fingerprint", &P::fingerprint),
                                            field("available", &P::available)};
};

template <>
struct json::Record<lightroom_classic::ListAnswer> {
  using A = lightroom_classic::ListAnswer;
  static constexpr std::string_view name = "ListAnswer";
  static constexpr auto fields =
      std::tuple{field("source", &A::source), field("photos", &A::photos), field("error", &A::error)};
};

template <>
struct json::Record<lightroom_classic::ExportProgress> {
  using P = lightroom_classic::ExportProgress;
  static constexpr std::string_view name = "ExportProgress";
  static constexpr auto fields = std::tuple{field("done", &P::done, kRequired), field("total", &P::total, kRequired)};
};
