// Inside the command layer: how a command handler takes its arguments and
// runs (synchronously or as a command task), and the handler of every command
// that the dispatch table names.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/commands.hpp"

namespace commands {

// Takes arguments in the order asked; after the first failure every later
// extraction is skipped and gives a default, and failure() holds the text.
class Args {
 public:
  explicit Args(const Invocation& invocation) : command_(invocation.command), payload_(invocation.payload) {}

  std::string string(std::string_view key) { return take(string_arg, key); }
  std::optional<std::string> optional_string(std::string_view key) { return take(optional_string_arg, key); }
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

}  // namespace commands
