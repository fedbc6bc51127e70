#include <chrono>
#include <thread>

#include "lib/lib.hpp"
#include "platform/platform.hpp"
#include "updates/updates.hpp"

namespace lib {

void on_menu_event(shell::App& app, std::string_view item_id) {
  if (item_id != "reload-list") return;
  shell::Window* window = app.window(kMainWindow);
  if (window == nullptr) return;
  // The page may not be listening yet; the outcome changes nothing here.
  (void)window->eval(kReloadScript);
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  shell::Window* window = app.window(kMainWindow);
  if (window == nullptr) return;
  (void)window->show();
  (void)window->set_focus();
}

shell::Result<void> setup(shell::App& app) {
  commands::App* handle = app.commands_handle();
  if (handle == nullptr) return {};
  // The update poller lives as long as the program; every fault of a cycle
  // is dropped inside poll, and anything else ends only the poller.
  std::thread([handle] {
    (void)platform::catch_fault(
        [handle] {
          updates::poll(handle->updates(),
                        updates::PollHooks{
                            [](std::chrono::seconds wait) {
                              std::this_thread::sleep_for(wait);
                              return true;
                            },
                            [handle](std::function<void()> job) { handle->runtime().spawn(std::move(job)); },
                            [handle](const std::string& payload) { (void)handle->emit("update://ready", payload); },
                        });
        },
        [](std::optional<std::string_view>) { return std::string(); });
  }).detach();
  return {};
}

}  // namespace lib
