// The table of commands, dispatch by name, and the two ways a command runs.
#include <array>
#include <cstring>
#include <future>

#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "commands/runtime.hpp"

namespace commands {
namespace {

// Looks a command name up in a constant table and hands the invocation to the handler found there.
// The caller gets its answer through the invocation's resolver, not through a return value.
// Handlers that answer at once go through run_sync, and longer ones through run_task, which reads
// the arguments on a runtime task and then runs the body on a blocking thread. The call function
// wraps all this for callers that want to wait for the answer.
struct Entry {
  std::string_view name;
  void (*run)(Invocation&);
};

// Every command of the UI. A new command is one line here and its handler.
constexpr std::array kCommands{
    Entry{"auth_sign_in", &auth_sign_in},
    Entry{"auth_sign_up", &auth_sign_up},
    Entry{"auth_restore", &auth_restore},
    Entry{"auth_adopt_token", &auth_adopt_token},
    Entry{"auth_sign_out", &auth_sign_out},
    Entry{"update_prepare", &update_prepare},
    Entry{"update_restart", &update_restart},
    Entry{"scan_folder", &scan_folder},
    Entry{"local_thumb", &local_thumb},
    Entry{"guess_shot_on", &guess_shot_on},
    Entry{"process_project", &process_project},
    Entry{"qr_png", &invoke_qr_png},
    Entry{"save_qr_png", &invoke_save_qr_png},
    Entry{"list_projects", &list_projects},
    Entry{"get_project_detail", &get_project_detail},
    Entry{"fetch_image", &fetch_image},
    Entry{"fetch_selection_status", &fetch_selection_status},
    Entry{"fetch_selection_manifest", &fetch_selection_manifest},
    Entry{"import_selection", &import_selection},
    Entry{"publish_status", &publish_status},
    Entry{"request_publish", &request_publish},
    Entry{"export_approved", &export_approved},
    Entry{"get_project_terms", &get_project_terms},
    Entry{"agree_project_terms", &agree_project_terms},
    Entry{"deliver_project", &deliver_project},
    Entry{"list_deliveries", &list_deliveries},
    Entry{"folder_plan", &folder_plan},
    Entry{"folder_open", &folder_open},
    Entry{"kept_status", &kept_status},
    Entry{"kept_fetch", &kept_fetch},
    Entry{"lightroom_classic_prepare", &lightroom_classic_prepare},
    Entry{"lightroom_classic_running", &lightroom_classic_running},
    Entry{"lightroom_classic_send", &lightroom_classic_send},
    Entry{"lightroom_classic_plan", &lightroom_classic_plan},
    Entry{"lightroom_classic_deliver", &lightroom_classic_deliver},
    Entry{"lightroom_classic_cancel", &lightroom_classic_cancel},
};

// Command names are 6 to 25 bytes long; any other length is not looked at.
constexpr std::size_t kShortestName = 6;
// The bounds are taken by the table itself: qr_png has 6 bytes, lightroom_classic_prepare has 25.
constexpr std::size_t kLongestName = 25;

// Evaluated at compile time, so a new name outside the bounds stops the build. Without this, find
// would turn such a name away although it is in the table.
consteval bool names_in_range() {
  for (const auto& e : kCommands)
    if (e.name.size() < kShortestName || e.name.size() > kLongestName) return false;
  return true;
}
static_assert(names_in_range());

// Exact, case-sensitive match. The lengths are compared first, so memcmp stays within both names.
// The pointer refers to the constant table and stays valid; null means unknown.
const Entry* find(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& e : kCommands)
    if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
  return nullptr;
}

}  // namespace

// False means no handler ran and the resolver is untouched, so the caller has to report the
// unknown name. True means only that the handler was called; a task may still be working on the
// answer.
bool dispatch(Invocation& invocation) {
  const Entry* entry = find(invocation.command);
  if (!entry) return false;
  entry->run(invocation);
  return true;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const auto& e : kCommands) out.push_back(e.name);
  return out;
}

// Blocks the calling thread until the resolver is settled. The promise is shared because the
// resolver's callback keeps its own hold on it.
Answer call(std::string_view name, Payload args, App& app) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto settled = answer->get_future();
  Invocation invocation{std::string(name), std::move(args), &app,
                        Resolver([answer](Answer a) { answer->set_value(std::move(a)); })};
  // Returns without waiting: no handler ran, so nothing would ever fulfil the promise.
  if (!dispatch(invocation)) return std::unexpected(not_found_text(name));
  return settled.get();
}

void run_sync(Invocation& invocation, const std::function<Answer(Invocation&)>& handler) {
  Answer answer;
  try {
    answer = handler(invocation);
  } catch (...) {
    // A task number is drawn only on failure, and the exception ends here as an error answer.
    answer = std::unexpected(panic_text(Runtime::next_task_id()));
  }
  invocation.resolver.settle(std::move(answer));
}

void run_task(Invocation& invocation, std::function<Result<Body>(Invocation&)> extract) {
  // The invocation is moved out of the caller's hands, because the task and its completion
  // callback use it after this function has returned.
  auto owned = std::make_shared<Invocation>(std::move(invocation));
  Runtime& runtime = app_handle_arg(*owned).runtime();
  (void)Runtime::next_task_id();  // the command task's own number
  runtime.spawn([&runtime, owned, extract = std::move(extract)] {
    Result<Body> body;
    try {
      body = extract(*owned);
    } catch (...) {
      body = std::unexpected(panic_text(Runtime::next_task_id()));
    }
    // Bad arguments are answered here, and the blocking pool is not used for them.
    if (!body) {
      owned->resolver.reject(body.error());
      return;
    }
    // The body writes its answer here and the completion callback reads it, but only when the
    // outcome reports success.
    auto answer = std::make_shared<Answer>();
    std::uint64_t id = Runtime::next_task_id();
    runtime.spawn_blocking(
        id, [answer, body = std::move(*body)] { *answer = body(); },
        [owned, answer](TaskOutcome<void> outcome) {
          if (!outcome)
            owned->resolver.reject(outcome.error());
          else
            owned->resolver.settle(std::move(*answer));
        });
  });
}

}  // namespace commands
