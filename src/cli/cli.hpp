// The command-line program: one invocation runs one subcommand on the calling
// thread, prints its result as JSON (or a few text lines) on standard output,
// its messages on standard error, and answers with an exit code: 0 success,
// 1 the operation failed, 2 the command line was wrong.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The API base used when the option `api` is absent (a build setting).
std::string_view builtin_api_base();

// ---- entry -------------------------------------------------------------------

// Runs one command line (the arguments after the program's name) and returns
// its exit code instead of ending the process. Results go to `out`, messages to
// `err`. Writes to `err` from worker threads are serialised by a lock of this
// call; `out` is written from the calling thread only.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The program's entry: arguments as UTF-8 (invalid bytes replaced), standard
// output and error, returns the exit code.
int main(int argc, char** argv);

// ---- command line --------------------------------------------------------------

// Option name (the text after "--", exactly as typed) -> value ("true" for a flag).
using CliOptions = std::map<std::string, std::string, std::less<>>;

// Scans the arguments after the command name into options; never fails. Stray
// words are skipped; a later occurrence of a name replaces the earlier value.
CliOptions parse_options(const std::vector<std::string>& after_command);

// Number readers of the optional numeric options: none for any text that does
// not parse in full (no white space, no range clamping).
std::optional<std::uint32_t> read_u32(std::string_view text);  // "+"? digits
std::optional<std::uint64_t> read_u64(std::string_view text);  // "+"? digits
std::optional<std::int64_t> read_i64(std::string_view text);   // ("+"|"-")? digits
// A decimal float with optional sign, fraction and exponent, or inf, infinity,
// nan in any case; out-of-range magnitudes round to infinity or zero.
std::optional<float> read_f32(std::string_view text);

// ---- output forms and progress ---------------------------------------------------

// One progress line (without its line break), or none when the event is not
// printed: events with total 0 never print; others print when done == total or
// done is a multiple of 5 (new shoot) or 10 (delivery).
std::optional<std::string> process_progress_line(const records::ProgressEvent& e);
std::optional<std::string> delivery_progress_line(const records::ProgressEvent& e);

// The line of one publication item: status padded to 12 characters, two spaces,
// file name, two spaces, reasons; members that are not strings print as "".
std::string publish_status_line(const json::Value& item);

// ---- subcommand helpers ----------------------------------------------------------

// The `files` text cut at every ",", each piece trimmed of Unicode white space.
std::vector<std::string> split_file_list(std::string_view files);

// Delivery ids to request, in the deliveries' order: every delivery (or, with a
// list, those whose "original_filename" is exactly one of its names) that has
// a string "id". Repeats kept.
std::vector<std::string> select_delivery_ids(const json::Value& deliveries,
                                             const std::optional<std::vector<std::string>>& files);

// A kept selection row for an approved original, and a manifest of such rows.
records::SelectionPhoto make_approved_photo(const std::string& name);
std::vector<records::SelectionPhoto> make_approved_photos(const std::vector<std::string>& names);

}  // namespace cli
