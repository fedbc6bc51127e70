// The new-shoot screen: folder scan, local thumbnails, the shooting date and
// the upload of a new shoot with its progress events.
#include "api/api.hpp"
#include "commands/handlers.hpp"
#include "process/process.hpp"

namespace commands {
namespace {

constexpr std::uint32_t kThumbLongEdge = 240;

}  // namespace

Result<std::vector<records::ScanEntry>> scan_folder_body(const std::string& folder) {
  return process::scan_folder(folder);
}

// Answers with a data URL, so the picture travels inside the answer itself.
Result<std::string> local_thumb_task(std::string path) {
  auto jpeg = process::make_thumbnail(path, kThumbLongEdge);
  if (!jpeg) return std::unexpected(jpeg.error());
  // The view takes the bytes with an explicit length, so zero bytes inside the JPEG do not cut it
  // short.
  return api::jpeg_data_url(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
}

// Scans the folder again instead of relying on an earlier scan_folder call. An error means that
// the scan failed, whereas an empty optional is a success without a date.
Result<std::optional<std::string>> guess_shot_on_task(std::string folder) {
  auto rows = process::scan_folder(folder);
  if (!rows) return std::unexpected(rows.error());
  return process::guess_shot_on(*rows);
}

// Goes through run_sync, so the scan's answer is returned straight from the handler; the other
// commands here hand a body to run_task.
void scan_folder(Invocation& invocation) {
  run_sync(invocation, [](Invocation& inv) -> Answer {
    Args args(inv);
    auto folder = args.path("folder");
    if (args.failure()) return std::unexpected(*args.failure());
    return written(scan_folder_body(folder), records::scan_entries_json);
  });
}

void local_thumb(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto path = args.path("path");
    if (args.failure()) return std::unexpected(*args.failure());
    // Captures the path by copy, as the arguments are gone when the body runs.
    return [=] { return written(local_thumb_task(path), string_result_to_json); };
  });
}

void guess_shot_on(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto folder = args.path("folder");
    if (args.failure()) return std::unexpected(*args.failure());
    return [=] { return written(guess_shot_on_task(folder), optional_string_result_to_json); };
  });
}

void process_project(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    App& app = app_handle_arg(inv);
    Args args(inv);
    auto opts = args.process_options("opts");
    if (args.failure()) return std::unexpected(*args.failure());
    // The options are copied into the body, but the app is held by reference, because progress
    // events are emitted through it during the upload.
    return [&app, opts] {
      return written(process::process_project(opts, emit_compress_progress(app)), process::serialize_process_result);
    };
  });
}

}  // namespace commands
