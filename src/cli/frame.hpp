// The frame that every subcommand shares: the console with its two streams,
// the run's context (options and API base), the session and option
// requirements, the failure message and the output forms. Private to src/cli.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "json/json.hpp"
#include "records/records.hpp"

namespace cli {

// A subcommand stopped early; its message is already written.
struct Stop {
  int code = kExitFailed;
};
template <class T>
using Step = std::expected<T, Stop>;

// Standard output and error of one run. Every line is written whole, with one
// write and under one lock, so lines that worker threads print never mix.
class Console {
 public:
  Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes the text and a line break. Takes the console's lock.
  void out_line(std::string_view text);
  void err_line(std::string_view text);

 private:
  void write_line(std::ostream& stream, std::string_view text);

  std::mutex lock_;
  std::ostream& out_;
  std::ostream& err_;
};

// What a subcommand gets: the options, the run's API base and the console.
struct Context {
  CliOptions options;
  std::string api_base;
  Console& console;

  std::optional<std::string> option(std::string_view name) const;
  bool has(std::string_view name) const;
};

// The stored session for the run's API base, or a stop with exit 1 and its message.
Step<records::Session> require_session(Context& ctx);
// The value of a required option, or a stop with exit 2 naming it.
Step<std::string> require_option(Context& ctx, std::string_view name);
// Options that name a file or folder. The system would read such a value only
// up to a NUL byte, so one that holds a NUL is a wrong command line: a stop
// with exit 2 and "error: --{name}: NUL文字を含むパスは使えません".
// The value of a required one (absent: as require_option).
Step<std::string> require_path_option(Context& ctx, std::string_view name);
// The value of an optional one; none when absent.
Step<std::optional<std::string>> path_option(Context& ctx, std::string_view name);
// Writes "error: {text}" and gives the stop with exit 1.
Stop fail(Context& ctx, std::string_view text);

// Output forms on standard output, each followed by one line break.
void print_pretty(Context& ctx, const json::Ordered& value);
void print_pretty(Context& ctx, const json::Value& value);
void print_compact(Context& ctx, const json::Ordered& value);

// Progress sinks that print to the console's standard error; safe to call from
// several threads at once. The console must outlive the operation.
records::ProgressSink process_progress_printer(Console& console);
records::ProgressSink delivery_progress_printer(Console& console);

}  // namespace cli
