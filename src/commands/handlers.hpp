// Inside the command layer: how a command takes its arguments, writes its
// result and runs (synchronously or as a command task), the progress events
// and keep-awake of the long ones, the handler of every command that the
// dispatch table names and the task bodies behind them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "deliver/deliver.hpp"
#include "kept/kept.hpp"
#include "lightroom_classic/lightroom_classic.hpp"
#include "records/records.hpp"

namespace commands {

// ---- argument extraction ---------------------------------------------------------

// Each takes the argument under key from the payload, or gives the
// invalid-argument text "invalid args `{key}` for command `{command}`: {cause}".
Result<std::string> string_arg(std::string_view command, std::string_view key, const Payload& payload);
Result<std::optional<std::string>> optional_string_arg(std::string_view command, std::string_view key,
                                                       const Payload& payload);
// A string or optional string that names a file or folder: a text holding a
// NUL byte is refused with the cause "NUL文字を含むパスは使えません", before
// the command touches anything.
Result<std::string> path_arg(std::string_view command, std::string_view key, const Payload& payload);
Result<std::optional<std::string>> optional_path_arg(std::string_view command, std::string_view key,
                                                     const Payload& payload);
Result<std::optional<std::int64_t>> optional_integer_arg(std::string_view command, std::string_view key,
                                                         const Payload& payload);
Result<std::vector<std::string>> string_list_arg(std::string_view command, std::string_view key,
                                                 const Payload& payload);
Result<std::optional<std::vector<std::string>>> optional_string_list_arg(std::string_view command, std::string_view key,
                                                                         const Payload& payload);
Result<bool> bool_arg(std::string_view command, std::string_view key, const Payload& payload);
// The option records; their folder members are checked as paths are, the
// cause then naming the member ("folder: NUL文字を含むパスは使えません").
Result<records::ProcessOptions> process_options_arg(std::string_view command, std::string_view key,
                                                    const Payload& payload);
Result<records::ImportOptions> import_options_arg(std::string_view command, std::string_view key,
                                                  const Payload& payload);
// The shell's handle, not read from the payload; never fails.
App& app_handle_arg(const Invocation& invocation);

// ---- result writers --------------------------------------------------------------

std::string session_result_to_json(const records::Session& session);
std::string optional_session_result_to_json(const std::optional<records::Session>& session);
std::string optional_update_result_to_json(const std::optional<updates::UpdateInfo>& info);
std::string optional_json_result_to_json(const std::optional<json::Value>& value);
std::string optional_string_result_to_json(const std::optional<std::string>& value);
std::string json_result_to_json(const json::Value& value);
std::string serialize_project_summaries(const std::vector<records::ProjectSummary>& list);

// ---- progress events and keep-awake -------------------------------------------------

// The sinks handed to the long operations; each emits one event name with the
// ProgressEvent as payload to every listener and drops the emit's outcome.
// Safe to call from several threads at once.
records::ProgressSink emit_compress_progress(App& app);  // compress://progress
records::ProgressSink emit_deliver_progress(App& app);   // deliver://progress
records::ProgressSink emit_keep_progress(App& app);      // keep://progress
// Passes each event on to the sink it wraps (emit_deliver_progress), so that
// an export and the delivery run after it report through one sink.
records::ProgressSink forward_deliver_progress(records::ProgressSink deliver);

// Letters, digits, "-", "/", ":" and "_" only, and not empty.
bool is_valid_event_name(std::string_view name);

// Holds off system sleep (not the display) while it lives: a logind idle
// inhibitor taken over the system bus. Without a bus or logind it holds
// nothing, silently. Each guard holds its own inhibitor.
class KeepAwake {
 public:
  KeepAwake();
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
  // Whether an inhibitor is held (for tests).
  bool active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---- sign-in and session ----------------------------------------------------------

// Bodies of the sign-in commands; each answers the Session or an error text.
Result<records::Session> auth_sign_in_task(std::string api_base, std::string email, std::string password);
Result<records::Session> auth_sign_up_task(std::string api_base, std::string email, std::string password,
                                           std::string name);
Result<records::Session> auth_adopt_token_task(std::string api_base, std::string token);
// The stored session once the service still accepts it; none otherwise.
std::optional<records::Session> auth_restore_task();

// ---- new shoot ------------------------------------------------------------------

// The folder's supported images, sorted by file name.
Result<std::vector<records::ScanEntry>> scan_folder_body(const std::string& folder);
// "data:image/jpeg;base64,..." of the image scaled to a long edge of 240.
Result<std::string> local_thumb_task(std::string path);
// The earliest EXIF date of the folder's first photos, or none.
Result<std::optional<std::string>> guess_shot_on_task(std::string folder);

// ---- QR code pictures -------------------------------------------------------------

// The QR picture of the link as "data:image/png;base64,...".
Result<std::string> qr_png(const std::string& url);
// The same picture's PNG bytes as the whole content of the file at path
// (created, or truncated and overwritten); "保存できませんでした: {}" when the write fails.
Result<void> save_qr_png(const std::string& url, const std::string& path);

// ---- projects, selections, publication, terms ---------------------------------------

Result<json::Value> get_project_detail_task(std::string api_base, std::string token, std::string project_id);
// The summary of one client's selection (a sorted JSON object), or none when
// the service has no selection.
Result<std::optional<json::Value>> fetch_selection_status_task(std::string api_base, std::string token,
                                                               std::string project_id,
                                                               std::optional<std::int64_t> selection_id);
// The nine members of a selection status from the reply and its manifest.
json::Value selection_status(json::Value reply, const records::SelectionManifest& manifest);
// The ids of the deliveries that no publication item names yet, in the
// deliveries' order.
std::vector<std::string> unrequested_delivery_ids(const json::Value& deliveries, const json::Value& status);
// {"created": n} summed over batches of 100 ids.
Result<json::Value> request_publish_task(std::string api_base, std::string token, std::string project_id,
                                         std::vector<std::string> delivery_ids);

// Takes arguments in the order asked; after the first failure every later
// extraction is skipped and gives a default, and failure() holds the text.
class Args {
 public:
  explicit Args(const Invocation& invocation) : command_(invocation.command), payload_(invocation.payload) {}

  std::string string(std::string_view key) { return take(string_arg, key); }
  std::optional<std::string> optional_string(std::string_view key) { return take(optional_string_arg, key); }
  // Strings that name a file or folder.
  std::string path(std::string_view key) { return take(path_arg, key); }
  std::optional<std::string> optional_path(std::string_view key) { return take(optional_path_arg, key); }
  std::optional<std::int64_t> optional_integer(std::string_view key) { return take(optional_integer_arg, key); }
  std::vector<std::string> string_list(std::string_view key) { return take(string_list_arg, key); }
  std::optional<std::vector<std::string>> optional_string_list(std::string_view key) {
    return take(optional_string_list_arg, key);
  }
  bool boolean(std::string_view key) { return take(bool_arg, key); }
  records::ProcessOptions process_options(std::string_view key) { return take(process_options_arg, key); }
  records::ImportOptions import_options(std::string_view key) { return take(import_options_arg, key); }

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  template <class T>
  T take(Result<T> (*extractor)(std::string_view, std::string_view, const Payload&), std::string_view key) {
    if (failure_) return T{};
    auto r = extractor(command_, key, payload_);
    if (!r) {
      failure_ = std::move(r.error());
      return T{};
    }
    return std::move(*r);
  }

  std::string_view command_;
  const Payload& payload_;
  std::optional<std::string> failure_;
};

// The service address, the session token and the project most commands
// start with, taken as apiBase, token and projectId in this order.
struct ProjectRef {
  std::string api_base, token, project_id;
};
inline ProjectRef project_ref(Args& args) {
  ProjectRef p;
  p.api_base = args.string("apiBase");
  p.token = args.string("token");
  p.project_id = args.string("projectId");
  return p;
}

// A body with its arguments bound: the result's JSON text or the error text.
using Body = std::function<Answer()>;

// Synchronous: extraction and body on the calling thread, answered before return.
void run_sync(Invocation& invocation, const std::function<Answer(Invocation&)>& handler);

// Command task: extraction on a worker; a failure rejects, else the body runs
// as one blocking task and its answer (or the task's failure text) settles the call.
void run_task(Invocation& invocation, std::function<Result<Body>(Invocation&)> extract);

// Writes a body's result with the writer, or passes its error text on.
template <class T, class W>
Answer written(Result<T> result, W writer) {
  if (!result) return std::unexpected(std::move(result.error()));
  return writer(*result);
}

// ---- handlers of the dispatch table ----------------------------------------------

void auth_sign_in(Invocation& invocation);
void auth_sign_up(Invocation& invocation);
void auth_restore(Invocation& invocation);
void auth_adopt_token(Invocation& invocation);
void auth_sign_out(Invocation& invocation);
void update_prepare(Invocation& invocation);
void update_restart(Invocation& invocation);
void scan_folder(Invocation& invocation);
void local_thumb(Invocation& invocation);
void guess_shot_on(Invocation& invocation);
void process_project(Invocation& invocation);
void invoke_qr_png(Invocation& invocation);
void invoke_save_qr_png(Invocation& invocation);
void list_projects(Invocation& invocation);
void get_project_detail(Invocation& invocation);
void fetch_image(Invocation& invocation);
void fetch_selection_status(Invocation& invocation);
void fetch_selection_manifest(Invocation& invocation);
void import_selection(Invocation& invocation);
void publish_status(Invocation& invocation);
void request_publish(Invocation& invocation);
void export_approved(Invocation& invocation);
void get_project_terms(Invocation& invocation);
void agree_project_terms(Invocation& invocation);
void deliver_project(Invocation& invocation);
void list_deliveries(Invocation& invocation);
void folder_plan(Invocation& invocation);
void folder_open(Invocation& invocation);
void kept_status(Invocation& invocation);
void kept_fetch(Invocation& invocation);
void lightroom_classic_prepare(Invocation& invocation);
void lightroom_classic_running(Invocation& invocation);
void lightroom_classic_send(Invocation& invocation);
void lightroom_classic_plan(Invocation& invocation);
void lightroom_classic_deliver(Invocation& invocation);
void lightroom_classic_cancel(Invocation& invocation);

// ---- delivery and kept copies -----------------------------------------------------

// The options of every delivery from the UI: six lanes, a long edge of 3600
// and quality 85 whatever the caller wants.
deliver::DeliveryOptions delivery_options(std::string folder, std::string project_id, std::string api_base,
                                          std::string token, std::optional<std::filesystem::path> kept_folder,
                                          std::optional<std::vector<std::string>> only);
// The project's kept folder, or none when it cannot be resolved (the reason is dropped).
std::optional<std::filesystem::path> kept_folder_or_none(std::string_view project_id, std::string_view title);
// Where a delivery from folder keeps its copies: none when folder is the kept
// folder itself or the kept folder cannot be resolved. May register a name.
std::optional<std::filesystem::path> delivery_kept_folder(std::string_view project_id, std::string_view title,
                                                          const std::string& folder);
// Under keep-awake: snapshot, delivery run with deliver://progress, and the
// record of the delivered files when the run succeeds.
Result<deliver::DeliverResult> deliver_project_task(App& app, deliver::DeliveryOptions options);
// Records each kept copy written for the project as delivered.
kept::SavedFileCallback on_kept_file_saved(std::string project_id);
// Under keep-awake: downloads the missing kept copies with keep://progress.
Result<kept::KeptResult> kept_fetch_task(App& app, std::string api_base, std::string token, std::string project_id,
                                         std::string title);

// ---- Lightroom Classic -------------------------------------------------------------

// The answer of lightroom_classic_deliver; `kept` is always written, as null
// when the delivery had no kept folder or nothing was delivered.
struct ClassicDeliverResult {
  bool canceled = false;
  std::uint32_t delivered = 0;
  records::FailureList failed;
  std::vector<lightroom_classic::ExportFailure> export_failed;
  std::optional<kept::KeptResult> kept;
};
std::string serialize_classic_deliver_result(const ClassicDeliverResult& result);

// Fetches the selection (the default one without an id) and hands it to the
// Classic of the host.
Result<lightroom_classic::ClassicSendResult> lightroom_classic_send_task(lightroom_classic::Host& host,
                                                                         std::string api_base, std::string token,
                                                                         std::string project_id,
                                                                         std::optional<std::int64_t> selection_id,
                                                                         std::optional<std::string> shot_on,
                                                                         std::optional<std::string> source_folder);
inline Result<lightroom_classic::ClassicSendResult> lightroom_classic_send_task(
    std::string api_base, std::string token, std::string project_id, std::optional<std::int64_t> selection_id,
    std::optional<std::string> shot_on, std::optional<std::string> source_folder) {
  return lightroom_classic_send_task(lightroom_classic::system_host(), std::move(api_base), std::move(token),
                                     std::move(project_id), selection_id, std::move(shot_on), std::move(source_folder));
}

// The plan and the delivery reach Classic through app.lightroom_host().
// Plans a delivery from the catalogue; when Classic had to be started, asks
// for the focus of the main window afterwards, also after a failed plan.
Result<lightroom_classic::ClassicPlan> lightroom_classic_plan_task(App& app, std::string api_base, std::string token,
                                                                   std::string project_id, std::string title,
                                                                   std::optional<std::string> shot_on,
                                                                   std::optional<std::string> source_folder);
// Under keep-awake: export, delivery run, removal of the export folder, record.
Result<ClassicDeliverResult> lightroom_classic_deliver_task(App& app, std::string api_base, std::string token,
                                                            std::string project_id, std::vector<std::string> uuids,
                                                            std::optional<std::string> title);

}  // namespace commands

template <>
struct json::Record<commands::ClassicDeliverResult> {
  using R = commands::ClassicDeliverResult;
  static constexpr std::string_view name = "ClassicDeliverResult";
  // Unlike a plain delivery's result, a missing kept result is written as null.
  static constexpr auto fields =
      std::tuple{field("canceled", &R::canceled), field("delivered", &R::delivered), field("failed", &R::failed),
                 field("export_failed", &R::export_failed), field("kept", &R::kept)};
};
