// The windowless application handle and the once-only resolver.
#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "commands/commands.hpp"
#include "commands/runtime.hpp"

namespace commands {

HeadlessApp::HeadlessApp(std::shared_ptr<updates::Updater> updater)
    : updates_(std::move(updater)), runtime_(std::make_unique<Runtime>(Runtime::Limits{})) {}

HeadlessApp::~HeadlessApp() = default;

std::uint64_t HeadlessApp::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  // Ids come from a counter that is not wound back, so a removed listener's id is not handed out
  // again.
  std::uint64_t id = next_id_++;
  // Held by shared pointer so that an emit already under way keeps the listener alive after it is
  // removed.
  listeners_.emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

// An unknown id changes nothing. An emit that has already taken its snapshot may still call the
// removed listener once.
void HeadlessApp::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

Result<void> HeadlessApp::emit(std::string_view event, std::string_view payload_json) {
  if (!is_valid_event_name(event)) return std::unexpected(fmt::format("invalid event name `{}`", event));
  // Called outside the lock, so a listener may listen or unlisten itself.
  std::vector<std::shared_ptr<const Listener>> snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot.reserve(listeners_.size());
    for (const auto& entry : listeners_) snapshot.push_back(entry.second);
  }
  // Listeners run one after another on the emitting thread, in the order they registered, so a
  // slow one delays the caller.
  for (const auto& listener : snapshot) (*listener)(event, payload_json);
  return {};
}

// Records the request for focus_requests and then reports failure, since there is no window to
// focus.
Result<void> HeadlessApp::focus_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    focus_requests_.emplace_back(label);
  }
  return std::unexpected(fmt::format("no window labelled `{}`", label));
}

std::vector<std::string> HeadlessApp::focus_requests() {
  std::lock_guard lock(mutex_);
  return focus_requests_;
}

// std::exit ends the process with status 0 and does not run the destructors of objects still live
// on the stack.
void HeadlessApp::restart() { std::exit(0); }

// Copies of a Resolver point to this one state, so an answer through one of them settles them all.
struct Resolver::Shared {
  std::atomic<bool> answered{false};
  std::function<void(Answer)> answer;
};

Resolver::Resolver(std::function<void(Answer)> answer) : shared_(std::make_shared<Shared>()) {
  shared_->answer = std::move(answer);
}

void Resolver::settle(Answer answer) {
  // exchange sets the flag and returns its old value in one step, so only one of several racing
  // threads sees false and goes on. A separate test and set could let two answers through.
  if (shared_->answered.exchange(true)) return;
  if (shared_->answer) shared_->answer(std::move(answer));
}

void Resolver::resolve(std::string json_text) { settle(std::move(json_text)); }

void Resolver::reject(std::string_view text) { settle(std::unexpected(std::string(text))); }

}  // namespace commands
