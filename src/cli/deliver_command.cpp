// The delivery of finished photos; progress goes to standard error from the
// worker threads.
#include "cli/commands.hpp"
#include "deliver/deliver.hpp"

namespace cli {

Step<void> deliver(Context& ctx) {
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  auto folder = require_path_option(ctx, "folder");
  if (!folder) return std::unexpected(folder.error());
  auto project = require_option(ctx, "project");
  if (!project) return std::unexpected(project.error());

  // No kept folder and no only-list: a script delivers the whole folder and
  // leaves no local record behind.
  deliver::DeliveryOptions options;
  options.folder = *folder;
  options.project_id = *project;
  options.api_base = ctx.api_base;
  options.token = session->token;
  options.lanes = read_u64(ctx.option("lanes").value_or("")).value_or(6);
  options.max_edge = read_u32(ctx.option("max-edge").value_or("")).value_or(3600);
  options.quality = read_f32(ctx.option("quality").value_or("")).value_or(85.0f);

  // Another delivery of this project (this program or the desktop program)
  // holds the project; say why nothing moves until it ends.
  const auto notice_wait = [&ctx] { ctx.console.err_line("  同じプロジェクトの別の納品が終わるのを待っています"); };
  auto result = deliver::run_delivery(options, delivery_progress_printer(ctx.console), notice_wait);
  if (!result) return std::unexpected(fail(ctx, result.error()));
  print_pretty(ctx, json::to_json(*result));
  return {};
}

}  // namespace cli
