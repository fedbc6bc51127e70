// The progress sinks that turn a long operation's reports into UI events.
#include "commands/handlers.hpp"

namespace commands {
namespace {

records::ProgressSink event_sink(App& app, std::string_view name) {
  return [&app, name](records::ProgressEvent event) {
    // The shell refuses a bad name with an error; like any emit error it is dropped.
    if (!is_valid_event_name(name)) return;
    (void)app.emit(name, records::serialize_progress_event(event));
  };
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

records::ProgressSink emit_compress_progress(App& app) { return event_sink(app, "compress://progress"); }
records::ProgressSink emit_deliver_progress(App& app) { return event_sink(app, "deliver://progress"); }
records::ProgressSink emit_keep_progress(App& app) { return event_sink(app, "keep://progress"); }

records::ProgressSink forward_deliver_progress(records::ProgressSink deliver) {
  return [deliver = std::move(deliver)](records::ProgressEvent event) { deliver(std::move(event)); };
}

}  // namespace commands
