// A new shoot from a folder; progress goes to standard error from the worker
// threads.
#include "cli/commands.hpp"
#include "process/process.hpp"

namespace cli {

// The checks run in a fixed order: session, folder, title. Without a session the exit code is
// therefore 1 even if both options are missing too.
Step<void> compress_upload(Context& ctx) {
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  auto folder = require_path_option(ctx, "folder");
  if (!folder) return std::unexpected(folder.error());
  auto title = require_option(ctx, "title");
  if (!title) return std::unexpected(title.error());

  records::ProcessOptions options;
  options.folder = *folder;
  options.title = *title;
  options.photographer = ctx.option("photographer").value_or(session->name);
  options.api_base = ctx.api_base;
  options.token = session->token;
  options.event_title = ctx.option("event");
  options.shot_on = ctx.option("shot-on");
  // Text that does not parse counts as absent: "1200" gives 1200, while "1200px" gives 1800. A "0"
  // parses and is passed on as 0.
  options.max_edge = read_u32(ctx.option("max-edge").value_or("")).value_or(1800);
  options.quality = read_f32(ctx.option("quality").value_or("")).value_or(85.0f);

  // The printer keeps a reference to the console, which outlives this call.
  auto result = process::process_project(options, process_progress_printer(ctx.console));
  if (!result) return std::unexpected(fail(ctx, result.error()));
  print_pretty(ctx, json::to_json(*result));
  return {};
}

}  // namespace cli
