// Publication: the status lines and the request for delivered photos.
#include "api/api.hpp"
#include "cli/commands.hpp"

namespace cli {

namespace {

// The reply's member as an array, or an empty array when it is anything else.
json::Value array_member(const json::Value& reply, const char* key) {
  if (reply.is_object()) {
    if (auto it = reply.find(key); it != reply.end() && it->is_array()) return *it;
  }
  return json::Value::array();
}

}  // namespace

Step<void> publish_status(Context& ctx) {
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  auto project = require_option(ctx, "project");
  if (!project) return std::unexpected(project.error());

  auto reply = api::publish_status(ctx.api_base, session->token, *project);
  if (!reply) return std::unexpected(fail(ctx, reply.error()));
  // array_member returns a copy, which the loop keeps alive until it ends. A missing or misshapen
  // `items` prints no lines and the command still succeeds.
  for (const json::Value& item : array_member(*reply, "items")) ctx.console.out_line(publish_status_line(item));
  return {};
}

// Lists the project's deliveries first, because the request needs their ids while the user gives
// file names.
Step<void> request_publish(Context& ctx) {
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  auto project = require_option(ctx, "project");
  if (!project) return std::unexpected(project.error());

  auto reply = api::list_deliveries(ctx.api_base, session->token, *project);
  if (!reply) return std::unexpected(fail(ctx, reply.error()));

  // None and a list differ: without `files` every delivery with a string id is requested, with it
  // only those whose names match.
  std::optional<std::vector<std::string>> files;
  if (auto listed = ctx.option("files")) files = split_file_list(*listed);
  std::vector<std::string> ids = select_delivery_ids(array_member(*reply, "deliveries"), files);
  // An empty id list stops here as a failure, so no request is sent when no name matched.
  if (ids.empty()) return std::unexpected(fail(ctx, "対象の納品がありません"));

  auto created = api::request_publish(ctx.api_base, session->token, *project, ids);
  if (!created) return std::unexpected(fail(ctx, created.error()));
  print_pretty(ctx, *created);
  return {};
}

}  // namespace cli
