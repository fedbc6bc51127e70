// Applying a selection to the photographer's originals: the client's choice
// read from a file or fetched from the service, and the approved photos
// gathered the same way.
#include <fmt/format.h>

#include "api/api.hpp"
#include "cli/commands.hpp"
#include "import/import.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace cli {

namespace {

// The selection from the `manifest` file, else from the service.
Step<records::SelectionManifest> selection_for(Context& ctx, const std::string& project) {
  // Two outcomes need two checks: an option whose text cannot be a path is an error, while an
  // absent one is a success holding nothing, which falls through to the service.
  auto manifest_path = path_option(ctx, "manifest");
  if (!manifest_path) return std::unexpected(manifest_path.error());
  if (const auto& path = *manifest_path) {
    auto text = read_manifest_text(ctx, *path);
    if (!text) return std::unexpected(text.error());
    auto manifest = records::parse_selection_manifest(*text);
    if (!manifest) return std::unexpected(exit_on_manifest_parse_error(ctx, manifest.error()));
    return *std::move(manifest);
  }
  // The session is asked for only on this branch, so an import from a file works without a login.
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  std::optional<std::int64_t> selection_id;
  // Text that read_i64 cannot read, such as "12a", leaves the id empty, and the fetch then runs as
  // if no selection had been named.
  if (auto id = ctx.option("selection")) selection_id = read_i64(*id);
  auto fetched = api::fetch_selection_manifest(ctx.api_base, session->token, project, selection_id);
  if (!fetched) return std::unexpected(fail(ctx, fetched.error()));
  // The outer check above catches a failed call. Here the call succeeded but carried no selection,
  // which still ends the command as a failure.
  if (!*fetched) return std::unexpected(fail(ctx, "選定結果はまだ届いていません"));
  return **std::move(fetched);
}

// The folders of an import: `originals` (required only now, after the
// selection) and `dest`.
Step<records::ImportOptions> import_folders(Context& ctx) {
  auto originals = require_path_option(ctx, "originals");
  if (!originals) return std::unexpected(originals.error());
  // An absent `dest` is no error: the empty optional goes into the options as it is.
  auto dest = path_option(ctx, "dest");
  if (!dest) return std::unexpected(dest.error());
  // Only the folders are filled in. Each caller sets `prefer_raw` itself afterwards, since the two
  // commands differ there.
  records::ImportOptions options;
  options.originals_folder = *originals;
  options.dest_folder = *dest;
  return options;
}

Step<void> import_and_print(Context& ctx, const records::SelectionManifest& manifest,
                            const records::ImportOptions& options) {
  auto result = import::import_selection(manifest, options);
  if (!result) return std::unexpected(fail(ctx, result.error()));
  print_pretty(ctx, json::to_json(*result));
  return {};
}

}  // namespace

// `project` is required even when a manifest file is given, although only the fetch uses it.
Step<void> import_selection(Context& ctx) {
  auto project = require_option(ctx, "project");
  if (!project) return std::unexpected(project.error());
  auto manifest = selection_for(ctx, *project);
  if (!manifest) return std::unexpected(manifest.error());

  auto options = import_folders(ctx);
  if (!options) return std::unexpected(options.error());
  // Presence alone decides: `--all-matches false` is stored as a value, yet it turns the
  // preference off just as the bare flag does.
  options->prefer_raw = !ctx.has("all-matches");
  options->dest_suffix = ctx.option("suffix");
  return import_and_print(ctx, *manifest, *options);
}

// Builds a manifest in memory from the approved file names and sends it through the same import
// step as a client's selection.
Step<void> export_approved(Context& ctx) {
  auto session = require_session(ctx);
  if (!session) return std::unexpected(session.error());
  auto project = require_option(ctx, "project");
  if (!project) return std::unexpected(project.error());

  auto status = api::publish_status(ctx.api_base, session->token, *project);
  if (!status) return std::unexpected(fail(ctx, status.error()));
  // A reply that is no object, or whose `items` is no array, leaves this list empty.
  std::vector<json::Value> items;
  if (status->is_object()) {
    if (auto it = status->find("items"); it != status->end() && it->is_array()) {
      items.assign(it->begin(), it->end());
    }
  }
  std::vector<std::string> names = import::approved_names(items);
  // This return comes before the folders are read, so a missing `originals` is not reported when
  // there is nothing to copy. The notice goes to the error stream and the exit code stays that of
  // success.
  if (names.empty()) {
    // Nothing approved yet is a normal state of a project, not a failure.
    ctx.console.err_line("掲載OKの写真はまだありません");
    return {};
  }

  records::SelectionManifest manifest;
  manifest.schema = "selects.selection/v1";
  manifest.project_id = *project;
  manifest.photos = make_approved_photos(names);

  auto options = import_folders(ctx);
  if (!options) return std::unexpected(options.error());
  // Set explicitly because `import` turns this on by default. `suffix` is not read here, so
  // `dest_suffix` keeps its initial value.
  options->prefer_raw = false;
  return import_and_print(ctx, manifest, *options);
}

}  // namespace cli
