// Seams of the bridge for tests: the host (the outside world), the embedded
// plug-in table, the file helpers and the plan's comparison step.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "lightroom_classic/lightroom_classic.hpp"
#include "platform/platform.hpp"

namespace lightroom_classic {

// Everything the bridge asks of the machine it runs on, abstract so it can be
// mocked out for tests. The programs use the Linux host; tests install fakes
// whose clock can run a 600-second wait in milliseconds.
class Host {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Host() = default;

  // ${XDG_CONFIG_HOME:-$HOME/.config}; none without an absolute base.
  virtual std::optional<std::filesystem::path> config_home() = 0;
  // The environment variable ProgramFiles; none when unset or empty.
  virtual std::optional<std::filesystem::path> program_files() = 0;
  // The system temp folder, where the plug-in makes export folders.
  virtual std::filesystem::path temp_folder() = 0;
  // Whether a process of the current user runs Lightroom Classic's program. Never fails.
  virtual bool classic_running() = 0;
  // Hands a URL to the desktop's opener; the error is the opener's own text.
  virtual std::expected<void, std::string> open_with_shell(const std::string& url) = 0;
  // Starts a program without arguments and without waiting for it.
  virtual std::expected<void, std::string> start_program(const std::filesystem::path& program) = 0;

  // The wait clock of the plan and the export, and the wall clock of requests.
  virtual Clock::time_point now() = 0;
  virtual void sleep(Clock::duration d) = 0;
  virtual std::int64_t unix_seconds() = 0;
};

// The host in use (the Linux one unless a test installed another).
Host& host();
// Installs a host for the whole process; nullptr restores the Linux host.
// REQUIRES: no bridge operation is running.
void set_host(Host* replacement);

// The Linux host's pieces, for tests that meet real processes.
// True when the executable's file name is Lightroom.exe or Lightroom and its
// path holds "Lightroom Classic" (ASCII letters compared case-insensitively).
bool is_classic_executable(std::string_view exe_path);
// The executable of a process as /proc shows it; none when unreadable.
std::optional<std::string> process_executable(pid_t pid);
// The owner of a process (the owner of its /proc folder); none when it is gone.
std::optional<uid_t> process_owner(pid_t pid);
// The processes of one user that run Classic's program, in /proc order.
std::vector<pid_t> classic_processes(uid_t owner);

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

// A member of a JSON object; none when the value is no object or lacks the
// member, and for text_member and list_member also when the member is of
// another type. The pointers live as long as the object is left unchanged.
const json::Value* member(const json::Value& object, std::string_view key);
const std::string* text_member(const json::Value& object, std::string_view key);
const json::Value* list_member(const json::Value& object, std::string_view key);

// How exchange files are replaced: a unique temporary name, then the rename.
// Not flushed to disk: they live for seconds, and a crash loses the exchange anyway.
inline const platform::ReplaceOptions kExchange{.flush_to_disk = false};

// Reads an answer file: the record, or none while it is missing, unreadable
// or not (yet) of the record's form.
std::optional<records::ListAnswer> read_list_answer(const std::filesystem::path& file);
std::optional<records::ExportProgress> read_export_progress(const std::filesystem::path& file);
std::optional<records::ExportDone> read_export_done(const std::filesystem::path& file);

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

// The capture time (YYYY-MM-DDTHH:MM:SS) of a photo's file in the folder, as
// add_capture_times sets it; none for a name that is not a bare file name, a
// file that cannot be read or one without a usable DateTimeOriginal.
std::optional<std::string> folder_capture_time(const std::filesystem::path& folder, std::string_view name);

// Steps 10 to 17 of the plan on an answer already read: compares, sorts and
// adopts fingerprints (saving the history when it has a path).
ClassicPlan compare_with_catalogue(const records::ListAnswer& answer, const std::vector<KeepEntry>& keep,
                                   const json::Value& deliveries,
                                   const std::optional<std::filesystem::path>& history_path);

// The URLs that make the plug-in look at its folder.
inline constexpr std::string_view kApplyUrl = "lightroom://jp.moravend.lightroom/apply";
inline constexpr std::string_view kDeliverUrl = "lightroom://jp.moravend.lightroom/deliver";

// Texts shared by several operations.
inline constexpr std::string_view kNoSettingsRoot = "Adobe Lightroom Classic の設定フォルダが分かりません";
inline constexpr std::string_view kNoAnswerRunning =
    "Adobe Lightroom Classic から返事がありません。開き直してから、もう一度押してください";

}  // namespace lightroom_classic
