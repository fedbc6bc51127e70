// The bridge to Lightroom Classic: both programs install the plug-in into
// Classic's modules folder, leave it selections and requests as files in that
// folder, nudge Classic with lightroom:// URLs (or start it) and read the
// plug-in's answers. Nothing is called across the two processes; they meet only
// in the plug-in folder. Every operation runs on its caller's thread, blocks it
// until done and returns its result or one text for the user.
//
// The outside world (where Classic and its settings are, whether it runs, the
// URL opener, the clocks) is a Host that the caller passes in; each operation
// without one uses the machine's own, system_host().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"

namespace lightroom_classic {

template <class T>
using Result = std::expected<T, std::string>;

// ---- the machine Classic runs on ----------------------------------------------------

// Everything the bridge asks of the machine it runs on, abstract so it can be
// mocked out for tests. The programs use system_host(); tests pass fakes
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

// The Linux host: folders from the environment, the user's own Classic found
// through /proc, URLs through xdg-open, the real clocks. Lives as long as the program.
Host& system_host();

// ---- the plug-in's export answer --------------------------------------------------

// One photo Classic failed to export; written to the UI as {"name", "reason"}.
struct ExportFailure {
  std::string name;
  std::string reason;
};

struct ExportedPhoto {
  std::string name;
  std::optional<std::string> fingerprint;
};

// The final answer of an export.
struct ExportDone {
  std::optional<std::string> folder;
  std::uint32_t count = 0;
  std::vector<ExportFailure> failed;
  std::vector<ExportedPhoto> exported;
  bool canceled = false;
  std::optional<std::string> error;
};

// ---- start-up and detection ----------------------------------------------------------

struct ClassicPrepareResult {
  bool available = false;       // Lightroom.exe is there
  bool restart_needed = false;  // a plug-in file changed while Classic runs
  bool operator==(const ClassicPrepareResult&) const = default;
};

// Start-up of the desktop UI: installs the plug-in, removes leftovers of older
// plug-in versions, empties requests and answers (removing export folders that
// answers name) and removes export folders older than a day. Never fails; does
// nothing at all when Classic is not installed.
ClassicPrepareResult prepare(Host& host);
inline ClassicPrepareResult prepare() { return prepare(system_host()); }

// Whether the folder is one our export made: its path is absolute, it is a
// real folder (not a link) and its last component is UTF-8 starting with
// "moravend-deliver-". A trailing "/" names the same folder. Only such a
// folder is delivered from or removed.
bool is_export_folder(const std::filesystem::path& folder);

// Removes an export folder (see is_export_folder) with its contents;
// otherwise nothing. Failures are ignored.
void remove_export_folder(const std::filesystem::path& folder);

json::Ordered serialize_prepare_result(const ClassicPrepareResult& r);

// Whether a process of the current user is Lightroom Classic. Never fails: any failure is false.
bool is_running(Host& host);
inline bool is_running() { return is_running(system_host()); }

// ---- handing a selection over ------------------------------------------------------

struct ClassicSendResult {
  bool restart_needed = false;  // first install while Classic runs: no URL was opened
  std::string collection;       // where the plug-in will gather the photos
  bool operator==(const ClassicSendResult&) const = default;
};

// Installs the plug-in, leaves the selection (with shot_on and capture times
// added) in pending/ and nudges or starts Classic. The selection is taken over
// and changed.
Result<ClassicSendResult> send_selection(Host& host, json::Value selection, const std::optional<std::string>& shot_on,
                                         const std::optional<std::string>& source_folder);
inline Result<ClassicSendResult> send_selection(json::Value selection, const std::optional<std::string>& shot_on,
                                                const std::optional<std::string>& source_folder) {
  return send_selection(system_host(), std::move(selection), shot_on, source_folder);
}

json::Ordered serialize_send_result(const ClassicSendResult& r);

// ---- delivery plan, export and record ------------------------------------------------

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
Result<ClassicPlan> plan_delivery(Host& host, std::string project_id, std::string title,
                                  std::vector<json::Value> selections, std::optional<std::string> shot_on,
                                  std::optional<std::string> source_folder, const json::Value& deliveries);
inline Result<ClassicPlan> plan_delivery(std::string project_id, std::string title, std::vector<json::Value> selections,
                                         std::optional<std::string> shot_on, std::optional<std::string> source_folder,
                                         const json::Value& deliveries) {
  return plan_delivery(system_host(), std::move(project_id), std::move(title), std::move(selections),
                       std::move(shot_on), std::move(source_folder), deliveries);
}

json::Ordered serialize_plan(const ClassicPlan& plan);

// Set by the UI's cancel command; cleared by each export when it starts and
// read at every poll.
extern std::atomic<bool> EXPORT_CANCEL;

// Has the plug-in export the photos as JPEG files into a fresh folder,
// reporting "exporting" progress to the sink (on this thread), honouring
// EXPORT_CANCEL, and ending when Classic closes or makes no progress for 600 s.
// The caller owns the folder the result names.
Result<ExportDone> export_photos(Host& host, const std::vector<std::string>& ids, const records::ProgressSink& sink);
inline Result<ExportDone> export_photos(const std::vector<std::string>& ids, const records::ProgressSink& sink) {
  return export_photos(system_host(), ids, sink);
}

// Records the fingerprints of a delivered export: photos whose delivery failed
// keep their entry, photos without a fingerprint lose theirs. Never fails.
void record_classic_delivered(std::string_view project_id, const ExportDone& done,
                              const records::FailureList& failures);

}  // namespace lightroom_classic

// Field tables: declaration order, required keys, and how an empty optional is written.
template <>
struct json::Record<lightroom_classic::ExportFailure> {
  using F = lightroom_classic::ExportFailure;
  static constexpr std::string_view name = "ExportFailure";
  static constexpr auto fields = std::tuple{field("name", &F::name, kRequired), field("reason", &F::reason)};
};

template <>
struct json::Record<lightroom_classic::ExportedPhoto> {
  using P = lightroom_classic::ExportedPhoto;
  static constexpr std::string_view name = "ExportedPhoto";
  static constexpr auto fields = std::tuple{field("name", &P::name, kRequired), field("fingerprint", &P::fingerprint)};
};

template <>
struct json::Record<lightroom_classic::ExportDone> {
  using D = lightroom_classic::ExportDone;
  static constexpr std::string_view name = "ExportDone";
  static constexpr auto fields =
      std::tuple{field("folder", &D::folder),     field("count", &D::count),       field("failed", &D::failed),
                 field("exported", &D::exported), field("canceled", &D::canceled), field("error", &D::error)};
};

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
