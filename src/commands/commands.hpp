// The UI command layer as the shell and the test bridge reach it: the
// application handle that commands see, an invocation of a named command and
// its one answer. The commands themselves (their arguments, tasks, progress
// events and keep-awake) are the layer's own, in handlers.hpp.
//
// A command is reached through dispatch() (the shell's lib::invoke_handler) or,
// for tests, the test bridge and the shell, through call(), which waits for
// the answer. Every invocation is answered exactly once: resolved with a JSON
// text or rejected with one error text.
#pragma once

#include <cstdint>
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
  // Ends the program and starts it again; does not return.
  [[noreturn]] virtual void restart() = 0;
  // The machine Lightroom Classic runs on, as the Lightroom commands reach it;
  // lightroom_classic::system_host() unless an implementation hands in another.
  virtual lightroom_classic::Host& lightroom_host() { return lightroom_classic::system_host(); }
};

// An application without windows: listeners are registered in-process.
class HeadlessApp final : public App {
 public:
  using Listener = std::function<void(std::string_view event, std::string_view payload_json)>;

  // Reaches Lightroom Classic through the given host (a fake in tests).
  explicit HeadlessApp(lightroom_classic::Host& lightroom) : HeadlessApp() { lightroom_ = &lightroom; }
  explicit HeadlessApp(std::shared_ptr<updates::Updater> updater = updates::no_updater());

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
};

// ---- invocations -----------------------------------------------------------------

// Raw bytes that the shell can carry instead of JSON arguments.
struct Bytes {
  std::string data;
};

// The arguments of a call: a JSON value (an object of camelCase keys in
// practice) or a byte payload.
using Payload = std::variant<json::Value, Bytes>;

// Answers one call exactly once; later answers are dropped.
class Resolver {
 public:
  // resolve gets the result's JSON text, reject the rejection value's JSON
  // text (always a JSON string).
  Resolver(std::function<void(std::string)> resolve, std::function<void(std::string)> reject);
  void resolve(std::string json_text);
  // Rejects with the JSON string of the text.
  void reject(std::string_view text);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string command;
  Payload payload;
  App* app = nullptr;  // REQUIRES: outlives the answer
  Resolver resolver;
};

// Runs the command named in the invocation: synchronous commands answer before
// this returns, the others from a command task. False for an unknown name; the
// invocation is then dropped unanswered and the caller rejects the call with
// not_found_text().
bool dispatch(Invocation& invocation);

// The rejection of a call whose name no command has: "Command {name} not found".
std::string not_found_text(std::string_view name);

// The answer of a call: the result's JSON text, or the error text.
using Answer = std::expected<std::string, std::string>;

// Invokes the command and waits for its answer (tests, the test bridge).
Answer call(std::string_view name, Payload args, App& app);

// The names of every command the dispatcher knows, in table order.
std::vector<std::string_view> command_names();

// The JSON string of a text: a rejection's value, an event name in a message.
std::string string_result_to_json(std::string_view value);

}  // namespace commands
