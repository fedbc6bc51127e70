// The UI command layer as the shell and the test bridge reach it: the
// application handle that commands see, an invocation of a named command and
// its one answer. The commands themselves (their arguments, tasks, progress
// events and keep-awake) are the layer's own, in handlers.hpp.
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

#include "commands/runtime.hpp"  // the runtime the program's top hands its own work to
#include "json/json.hpp"
#include "updates/updates.hpp"

namespace lightroom_classic {
class Host;
Host& system_host();
}  // namespace lightroom_classic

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
  // The machine Lightroom Classic runs on, as the Lightroom commands reach it;
  // lightroom_classic::system_host() unless an implementation hands in another.
  virtual lightroom_classic::Host& lightroom_host() { return lightroom_classic::system_host(); }
};

// An application without windows: listeners are registered in-process. It
// has a runtime of its own, whose threads start with its first task; at its
// end, tasks not yet started are cancelled and running ones waited for.
class HeadlessApp final : public App {
 public:
  using Listener = std::function<void(std::string_view event, std::string_view payload_json)>;

  // Reaches Lightroom Classic through the given host (a fake in tests).
  explicit HeadlessApp(lightroom_classic::Host& lightroom) : HeadlessApp() { lightroom_ = &lightroom; }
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
  lightroom_classic::Host& lightroom_host() override { return *lightroom_; }

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Listener>>> listeners_;
  std::vector<std::string> focus_requests_;
  lightroom_classic::Host* lightroom_ = &lightroom_classic::system_host();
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

// The rejection of a call whose name no command has: "Command {name} not found".
std::string not_found_text(std::string_view name);

// Invokes the command and waits for its answer (tests).
Answer call(std::string_view name, Payload args, App& app);

// The names of every command the dispatcher knows, in table order.
std::vector<std::string_view> command_names();

// The JSON string of a text: a rejection's value, an event name in a message.
std::string string_result_to_json(std::string_view value);

}  // namespace commands
