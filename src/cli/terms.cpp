// A project's terms, read and on request agreed to in one run.
#include "api/api.hpp"
#include "cli/commands.hpp"

namespace cli {

Step<void> terms(Context& ctx) {
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  auto project = require_option(ctx, "project");
  if (!project) return std::unexpected(project.error());

  auto value = api::get_project_terms(ctx.api_base, session->token, *project);
  if (!value) return std::unexpected(fail(ctx, value.error()));
  print_pretty(ctx, *value);

  if (ctx.has("agree")) {
    // The terms stay printed when the agreement fails: the script saw what it
    // would have agreed to.
    auto agreed = api::agree_project_terms(ctx.api_base, session->token, *project);
    if (!agreed) return std::unexpected(fail(ctx, agreed.error()));
    ctx.console.out_line("同意を記録しました");
  }
  return {};
}

}  // namespace cli
