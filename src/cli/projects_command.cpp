// The project list.
#include "api/api.hpp"
#include "cli/commands.hpp"

namespace cli {

Step<void> projects(Context& ctx) {
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  auto list = api::list_projects(ctx.api_base, session->token);
  if (!list) return std::unexpected(fail(ctx, list.error()));
  json::Ordered array = json::Ordered::array();
  // Rows keep the order of the service's list. With no projects an empty array is printed, so a
  // script can parse the output either way.
  for (const records::ProjectSummary& project : *list) array.push_back(json::to_json(project));
  print_pretty(ctx, array);
  return {};
}

}  // namespace cli
