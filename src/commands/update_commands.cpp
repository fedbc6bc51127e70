// The update check of the settings screen and the update banner's restart.
#include <utility>

#include "commands/handlers.hpp"
#include "commands/runtime.hpp"

namespace commands {

void update_prepare(Invocation& invocation) {
  // No blocking task: the preparation is awaited on a worker, and its wait for
  // the update lock holds no thread.
  auto owned = std::make_shared<Invocation>(std::move(invocation));
  Runtime& runtime = app_handle_arg(*owned).runtime();
  (void)Runtime::next_task_id();
  runtime.spawn([&runtime, owned] {
    App& app = app_handle_arg(*owned);
    updates::prepare(
        app.updates(), [&runtime](std::function<void()> job) { runtime.spawn(std::move(job)); },
        [owned](Result<std::optional<updates::UpdateInfo>> outcome) {
          if (!outcome)
            owned->resolver.reject(outcome.error());
          else
            owned->resolver.resolve(optional_update_result_to_json(*outcome));
        });
  });
}

void update_restart(Invocation& invocation) {
  App& app = app_handle_arg(invocation);
  run_sync(invocation, [&app](Invocation&) -> Answer {
    auto installed = updates::restart(app.updates());
    if (!installed) return std::unexpected(installed.error());
    // An installation that returns has started the new version: the program
    // restarts and the call is never answered.
    app.restart();
    std::unreachable();
  });
}

}  // namespace commands
