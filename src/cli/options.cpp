// The option scan. Scripts rely on its exact, forgiving rules, which no
// argument library reproduces: nothing is ever rejected, a value is any next
// argument that does not itself look like an option ("-", "-5" and "" are
// values), and an option without one is the flag "true".
#include "cli/cli.hpp"

namespace cli {

namespace {

bool looks_like_option(std::string_view arg) { return arg.size() >= 2 && arg.starts_with("--"); }

}  // namespace

CliOptions parse_options(const std::vector<std::string>& after_command) {
  CliOptions options;
  std::size_t i = 0;
  while (i < after_command.size()) {
    const std::string& arg = after_command[i];
    if (!looks_like_option(arg)) {
      ++i;
      continue;
    }
    std::string name = arg.substr(2);
    if (i + 1 < after_command.size() && !looks_like_option(after_command[i + 1])) {
      options.insert_or_assign(std::move(name), after_command[i + 1]);
      i += 2;
    } else {
      options.insert_or_assign(std::move(name), "true");
      i += 1;
    }
  }
  return options;
}

}  // namespace cli
