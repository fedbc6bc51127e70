// Output forms and progress lines. A line is assembled in memory first and
// then written in one call, so a thread reporting progress cannot interleave
// with another thread's line.
#include <fmt/format.h>

#include "cli/frame.hpp"
#include "text/text.hpp"

namespace cli {

// Both streams share one lock, so a result line and a progress line also take turns. The flush
// happens under the lock and makes each line visible at once, even when the stream is buffered.
void Console::write_line(std::ostream& stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // Taken only after the line is assembled, so threads wait for the write and not for each other's
  // copying.
  std::lock_guard guard(lock_);
  stream.write(line.data(), static_cast<std::streamsize>(line.size()));
  stream.flush();
}

void Console::out_line(std::string_view text) { write_line(out_, text); }
void Console::err_line(std::string_view text) { write_line(err_, text); }

void print_pretty(Context& ctx, const json::Ordered& value) { ctx.console.out_line(json::pretty(value)); }
void print_pretty(Context& ctx, const json::Value& value) { ctx.console.out_line(json::pretty(value)); }
void print_compact(Context& ctx, const json::Ordered& value) { ctx.console.out_line(json::compact(value)); }

namespace {

// The zero check comes first because done 0 of total 0 would otherwise count as finished. With
// total 12 and step 5, the events 0, 5, 10 and 12 pass; the last one passes through the equality,
// so the end is shown even off the step.
bool progress_due(const records::ProgressEvent& e, std::uint32_t step) {
  if (e.total == 0) return false;
  return e.done == e.total || e.done % step == 0;
}

}  // namespace

std::optional<std::string> process_progress_line(const records::ProgressEvent& e) {
  if (!progress_due(e, 5)) return std::nullopt;
  return fmt::format("[{}] {}/{} {}", e.stage, e.done, e.total, e.current);
}

std::optional<std::string> delivery_progress_line(const records::ProgressEvent& e) {
  if (!progress_due(e, 10)) return std::nullopt;
  return fmt::format("  {} {}/{} {}", e.stage, e.done, e.total, e.current);
}

// The sink captures the console by reference and has no other state, so calls from several threads
// meet only at the console's lock.
records::ProgressSink process_progress_printer(Console& console) {
  return [&console](records::ProgressEvent e) {
    if (auto line = process_progress_line(e)) console.err_line(*line);
  };
}

records::ProgressSink delivery_progress_printer(Console& console) {
  return [&console](records::ProgressEvent e) {
    if (auto line = delivery_progress_line(e)) console.err_line(*line);
  };
}

// An item that is not an object gives a line of blanks instead of an error: every member reads as
// "", and the status column is still padded.
std::string publish_status_line(const json::Value& item) {
  const auto member_text = [&](const char* key) -> std::string {
    if (!item.is_object()) return {};
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return {};
    return it->get<std::string>();
  };
  std::string status = member_text("status");
  // Padded by characters, not display columns; a longer status stays whole.
  std::size_t chars = text::char_count(status);
  // The guard matters because the subtraction is unsigned and would wrap for a status longer than
  // 12. "承認" is 2 characters in 6 bytes and gets 10 spaces; counting bytes would give it only 6.
  if (chars < 12) status.append(12 - chars, ' ');
  return fmt::format("{}  {}  {}", status, member_text("original_filename"), member_text("reasons"));
}

}  // namespace cli
