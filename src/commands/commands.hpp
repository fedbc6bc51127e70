// The UI command layer: the named commands of the desktop web UI, the frame
// they share (argument extraction by camelCase key, command tasks on the async
// runtime, result and error forms), progress events and keep-awake.
//
// A command is reached through dispatch() (lib::invoke_handler, which the
// desktop window and the test bridge call) or, for tests, through call(),
// which waits for the answer. Every invocation is answered exactly once:
// resolved with a JSON text or rejected with one error text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"
#include "updates/updates.hpp"

namespace commands {

class Runtime;  // runtime.hpp

template <class T>
using Result = json::Result<T>;

// ---- the application handle --------------------------------------------------

// The running application as commands see it. The desktop shell implements it
// over its windows; HeadlessApp serves tests and the test bridge.
// REQUIRES: every member is safe to call from any thread.
class App {
 public:
  virtual ~App() = default;
  // Sends the event with its JSON payload to every listener.
  virtual Result<void> emit(std::string_view event, std::string_view payload_json) = 0;
  // Shows and focuses the window with that label.
  virtual Result<void> focus_window(std::string_view label) = 0;
  // The managed update state.
  virtual updates::Updates& updates() = 0;
  // The asynchronous runtime the command tasks and the update poller run on.
  virtual Runtime& runtime() = 0;
  // Ends the program and starts it again; does not return.
  [[noreturn]] virtual void restart() = 0;
};

// An application without windows: listeners are registered in-process. It
// has a runtime of its own, whose threads start with its first task; at its
// end, tasks not yet started are cancelled and running ones waited for.
class HeadlessApp final : public App {
 public:
  using Listener = std::function<void(std::string_view event, std::string_view payload_json)>;

  explicit HeadlessApp(std::shared_ptr<updates::Updater> updater = updates::no_updater());
  ~HeadlessApp() override;

  // Listeners are called on the emitting thread, so from several threads at
  // once when several emit; an emit already under way may still reach a
  // listener that unlisten has just removed.
  std::uint64_t listen(Listener listener);
  void unlisten(std::uint64_t id);

  Result<void> emit(std::string_view event, std::string_view payload_json) override;
  // There is no window to focus: the request is only recorded, and answered
  // as a window that does not exist.
  Result<void> focus_window(std::string_view label) override;
  // The labels of every focus request so far, in order.
  std::vector<std::string> focus_requests();
  updates::Updates& updates() override { return updates_; }
  Runtime& runtime() override { return *runtime_; }
  // Without a shell there is nothing to start again: the process ends with 0.
  [[noreturn]] void restart() override;

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Listener>>> listeners_;
  std::vector<std::string> focus_requests_;
  updates::Updates updates_;
  // Last, so that it ends first: its tasks use everything above.
  std::unique_ptr<Runtime> runtime_;
};

// ---- invocations -----------------------------------------------------------------

// Raw bytes that the shell can carry instead of JSON arguments.
struct Bytes {
  std::string data;
};

// The arguments of a call: a JSON value (an object of camelCase keys in
// practice) or a byte payload.
using Payload = std::variant<json::Value, Bytes>;

// The answer of a call: the result's JSON text, or the error text.
using Answer = std::expected<std::string, std::string>;

// Answers one call exactly once: the first answer goes to the callback, later
// ones are dropped. Copies share the one answer. Safe from any thread.
class Resolver {
 public:
  explicit Resolver(std::function<void(Answer)> answer);
  void resolve(std::string json_text);
  void reject(std::string_view text);
  void settle(Answer answer);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string command;
  Payload payload;
  App* app = nullptr;  // REQUIRES: outlives the answer; its runtime runs the command tasks
  Resolver resolver;
};

// The dispatcher: runs the command named in the invocation, synchronous
// commands before this returns, the others as tasks of the app's runtime.
// False for an unknown name; the invocation is then left unanswered and the
// caller rejects the call with not_found_text() through its resolver.
bool dispatch(Invocation& invocation);

// "Command {} not found".
std::string not_found_text(std::string_view name);

// Invokes the command and waits for its answer (tests).
Answer call(std::string_view name, Payload args, App& app);

// The names of every command the dispatcher knows, in table order.
std::vector<std::string_view> command_names();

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

std::string string_result_to_json(std::string_view value);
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

}  // namespace commands
