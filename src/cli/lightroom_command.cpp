// `lightroom-classic`: hands a client's selection, read from a file or fetched
// from the service, to Lightroom Classic through its plug-in.
#include "api/api.hpp"
#include "cli/commands.hpp"
#include "lightroom_classic/lightroom_classic.hpp"

namespace cli {

namespace {

// The selection from the `manifest` file (any JSON value), else from the service.
Step<json::Value> selection_value(Context& ctx, const std::string& project) {
  auto manifest_path = path_option(ctx, "manifest");
  if (!manifest_path) return std::unexpected(manifest_path.error());
  if (const auto& path = *manifest_path) {
    auto text = read_manifest_text(ctx, *path);
    if (!text) return std::unexpected(text.error());
    auto value = json::parse_value(*text);
    if (!value) return std::unexpected(exit_on_manifest_parse_error(ctx, value.error()));
    return *std::move(value);
  }
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  std::optional<std::int64_t> selection_id;
  if (auto id = ctx.option("selection")) selection_id = read_i64(*id);
  auto fetched = api::fetch_selection(ctx.api_base, session->token, project, selection_id);
  if (!fetched) return std::unexpected(fail(ctx, fetched.error()));
  if (!*fetched) return std::unexpected(fail(ctx, "選定結果はまだ届いていません"));
  return **std::move(fetched);
}

}  // namespace

Step<void> lightroom_classic(Context& ctx) {
  auto project = require_option(ctx, "project");
  if (!project) return std::unexpected(project.error());
  auto selection = selection_value(ctx, *project);
  if (!selection) return std::unexpected(selection.error());

  auto source = path_option(ctx, "source");
  if (!source) return std::unexpected(source.error());
  auto sent = lightroom_classic::send_selection(*std::move(selection), ctx.option("shot-on"), *source);
  if (!sent) return std::unexpected(fail(ctx, sent.error()));
  print_pretty(ctx, lightroom_classic::serialize_send_result(*sent));
  return {};
}

}  // namespace cli
