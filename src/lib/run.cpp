#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "embed/embedded.hpp"
#include "lib/lib.hpp"
#include "platform/platform.hpp"

namespace lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  embed::Table assets;
  std::optional<shell::Result<shell::Context>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_context(job->assets, embed_tables::program());
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

[[noreturn]] void stop(std::string_view text, int code) {
  std::fprintf(stderr, "moravend-desk: %.*s\n", static_cast<int>(text.size()), text.data());
  std::exit(code);
}

// Builds the context on a thread of its own with a large stack, as the
// context is assembled in one deep call, and waits for it.
shell::Context create_context(embed::Table assets) {
  ContextJob job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err), 101);
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    stop("the generated context failed during its creation: " +
             (job.result ? job.result->error() : std::string("no result")),
         101);
  }
  return std::move(**job.result);
}

}  // namespace

void run(int argc, char** argv) {
  // Temporary files of writers killed half-way (a session's among them, with
  // its sealed token) go at every start of either program.
  platform::sweep_private_folders();
  shell::Builder builder;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") builder.automation = true;
    builder.args.emplace_back(arg);
  }
  // The single-instance plug-in first, so a later launch ends before anything else.
  builder.on_second_instance = on_second_instance;
  builder.setup = setup;
  builder.menu = build_menu;
  builder.menu_listeners.emplace_back(on_menu_event);
  builder.window_listeners.emplace_back([](shell::App&, std::string_view, std::string_view) {});
  builder.invoke_handler = invoke_handler;
  // The runtime of the command tasks and the poller. This frame is never left
  // (the process ends in std::exit), so tasks still running when the window
  // closes are not waited for.
  commands::Runtime runtime(commands::Runtime::Limits{});
  builder.runtime = &runtime;
  // The updater this build carries; the installer gets the program's own arguments.
  updates::UpdaterSettings update_settings = updates::built_in_settings();
  update_settings.program_args = builder.args;
  builder.updates = std::make_unique<updates::Updates>(updates::make_updater(std::move(update_settings)));
  shell::Context context = create_context(embed_tables::web());
  std::exit(shell::run(std::move(builder), std::move(context)));
}

}  // namespace lib
