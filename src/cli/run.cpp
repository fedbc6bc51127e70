// The entry: reads the command line, picks the subcommand by its exact name
// and turns the outcome into the exit code.
#include <exception>
#include <iostream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

#ifndef MORAVEND_API_BASE
#error "MORAVEND_API_BASE must be set by the build"
#endif

namespace cli {

namespace {

using Command = Step<void> (*)(Context&);

constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"login", login},
    {"compress-upload", compress_upload},
    {"import", import_selection},
    {"lightroom-classic", lightroom_classic},
    {"deliver", deliver},
    {"terms", terms},
    {"publish-status", publish_status},
    {"request-publish", request_publish},
    {"export-approved", export_approved},
    {"projects", projects},
};

Command find_command(std::string_view name) {
  for (const auto& [known, command] : kCommands) {
    if (known == name) return command;
  }
  return nullptr;
}

}  // namespace

std::string_view builtin_api_base() { return MORAVEND_API_BASE; }

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Console console(out, err);
  if (args.empty()) {
    console.err_line("X");
    return kExitUsage;
  }
  Context ctx{parse_options(std::vector<std::string>(args.begin() + 1, args.end())), {}, console};
  ctx.api_base = ctx.option("api").value_or(std::string(builtin_api_base()));

  Command command = find_command(args.front());
  if (command == nullptr) {
    console.err_line(fmt::format("unknown command: {}", args.front()));
    return kExitUsage;
  }
  try {
    Step<void> outcome = command(ctx);
    return outcome ? kExitOk : outcome.error().code;
  } catch (const std::exception& e) {
    // Operations report failures as values; this only catches a broken
    // invariant (for example memory exhaustion) so that it still ends as a
    // failed operation with a message.
    return fail(ctx, e.what()).code;
  }
}

namespace {

// The password given on the command line is readable by every local user
// through the process list for as long as the program runs. Once copied, it
// is blanked in place, which shortens that window to the start-up.
void blank_password_arguments(int argc, char** argv) {
  for (int i = 2; i + 1 < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view next = argv[i + 1];
    if (arg == "--password" && !(next.size() >= 2 && next.starts_with("--"))) {
      for (char* c = argv[i + 1]; *c != '\0'; ++c) *c = '\0';
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(text::lossy_utf8(argv[i]));
  blank_password_arguments(argc, argv);
  // Temporary files of writers killed half-way (a session's among them, with
  // its sealed token) go at every start of either program.
  platform::sweep_private_folders();
  return run(args, std::cout, std::cerr);
}

}  // namespace cli
