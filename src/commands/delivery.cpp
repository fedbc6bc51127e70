// The delivery tab: delivering finished photos from a folder with kept copies,
// the service's list of deliveries, the folder plan, opening folders, and the
// kept copies of delivered photos.
#include "api/api.hpp"
#include "commands/handlers.hpp"
#include "deliver/deliver.hpp"
#include "kept/kept.hpp"

namespace commands {
namespace {

// Fixed for every delivery from the UI; the UI cannot change them.
constexpr std::size_t kLanes = 6;
// Reaches every delivery through delivery_options as max_edge, as do the lanes and the quality; a
// change here alters what all deliveries from the UI send.
constexpr std::uint32_t kDeliveredLongEdge = 3600;
constexpr float kDeliveredQuality = 85.0f;

}  // namespace

// Joins the caller's choices with the fixed settings above. Without a kept folder no copies are
// made. For only, absent and empty differ: absent takes the whole folder, an empty list matches no
// photo and the delivery fails.
deliver::DeliveryOptions delivery_options(std::string folder, std::string project_id, std::string api_base,
                                          std::string token, std::optional<std::filesystem::path> kept_folder,
                                          std::optional<std::vector<std::string>> only) {
  deliver::DeliveryOptions o;
  o.folder = std::move(folder);
  o.project_id = std::move(project_id);
  o.api_base = std::move(api_base);
  o.token = std::move(token);
  o.kept_folder = std::move(kept_folder);
  o.only = std::move(only);
  o.lanes = kLanes;
  o.max_edge = kDeliveredLongEdge;
  o.quality = kDeliveredQuality;
  return o;
}

std::optional<std::filesystem::path> kept_folder_or_none(std::string_view project_id, std::string_view title) {
  // A kept folder that cannot be settled only means a delivery without kept copies.
  auto resolved = kept::resolve_kept_folder(project_id, title);
  // The error text is dropped on purpose. When no pictures folder can be found, for example, the
  // photos are still delivered and the result simply has no kept part.
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

std::optional<std::filesystem::path> delivery_kept_folder(std::string_view project_id, std::string_view title,
                                                          const std::string& folder) {
  // Photos delivered from the kept folder already lie where their copies would go.
  if (deliver::is_kept_folder(project_id, title, folder)) return std::nullopt;
  return kept_folder_or_none(project_id, title);
}

Result<deliver::DeliverResult> deliver_project_task(App& app, deliver::DeliveryOptions options) {
  // Held until the function returns by whichever path, so a failed delivery lets the machine sleep
  // again too.
  KeepAwake awake;
  // Must come before the upload: a photo that appears in the folder during the delivery is then
  // not in the snapshot and cannot be recorded as delivered.
  auto snapshot = deliver::snapshot_delivery_folder(options.project_id, options.folder, options.only);
  auto result = deliver::run_delivery(options, emit_deliver_progress(app));
  // A delivery that fails as a whole records nothing. Single failed photos are no error here; they
  // come back in the result's failed list.
  if (!result) return std::unexpected(std::move(result.error()));
  // Failures are matched by file name, not by path: if b/x.jpg fails, a/x.jpg stays out of the
  // record as well.
  deliver::record_delivered_files(std::move(snapshot), result->failed);
  return result;
}

kept::SavedFileCallback on_kept_file_saved(std::string project_id) {
  // The callback owns its copy of the id, so it does not depend on the caller's string staying
  // alive.
  return [project_id = std::move(project_id)](const std::filesystem::path& path) {
    // Recorded as each file is saved, so files saved before a later failure are already in the
    // record.
    deliver::record_delivered_file(project_id, path);
  };
}

Result<kept::KeptResult> kept_fetch_task(App& app, std::string api_base, std::string token, std::string project_id,
                                         std::string title) {
  KeepAwake awake;
  // The kept:: qualifier is needed: inside this namespace the plain name is the command handler
  // further down.
  return kept::kept_fetch(api_base, token, project_id, title, emit_keep_progress(app), on_kept_file_saved(project_id));
}

void deliver_project(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    App& app = app_handle_arg(inv);
    Args args(inv);
    auto p = project_ref(args);
    auto folder = args.path("folder");
    auto title = args.optional_string("title");
    auto only = args.optional_string_list("only");
    if (args.failure()) return std::unexpected(*args.failure());
    // Settled after the argument check, because resolving can register a folder name for the
    // project and a rejected call must not leave one behind.
    auto kept_folder = delivery_kept_folder(p.project_id, title.value_or(""), folder);
    auto options = delivery_options(folder, p.project_id, p.api_base, p.token, std::move(kept_folder), only);
    // The app is captured by reference, which holds because an invocation's app must outlive its
    // answer. The options are copied, since the body runs after this function has returned.
    return [&app, options] { return written(deliver_project_task(app, options), deliver::serialize_delivery_result); };
  });
}

void list_deliveries(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    if (args.failure()) return std::unexpected(*args.failure());
    return [p] { return written(api::list_deliveries(p.api_base, p.token, p.project_id), json_result_to_json); };
  });
}

void folder_plan(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    auto title = args.optional_string("title");
    auto folder = args.optional_path("folder");
    // Required and strictly boolean: a text such as "yes" is rejected. True asks the service again
    // even when its earlier data could still serve.
    auto refresh = args.boolean("refresh");
    if (args.failure()) return std::unexpected(*args.failure());
    return [=] {
      return written(deliver::plan_folder(p.api_base, p.token, p.project_id, title.value_or(""), folder, refresh),
                     deliver::serialize_folder_plan);
    };
  });
}

void folder_open(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto project_id = args.string("projectId");
    auto title = args.optional_string("title");
    auto folder = args.optional_path("folder");
    if (args.failure()) return std::unexpected(*args.failure());
    return [=]() -> Answer {
      // A given folder has to exist already; without one the project's own kept folder is opened,
      // and made first if need be.
      auto opened = deliver::open_folder(project_id, title.value_or(""), folder);
      if (!opened) return std::unexpected(std::move(opened.error()));
      // Success has no value to report, and an answer must be JSON text, hence the null.
      return std::string("null");
    };
  });
}

void kept_status(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto project_id = args.string("projectId");
    auto title = args.optional_string("title");
    auto names = args.string_list("names");
    if (args.failure()) return std::unexpected(*args.failure());
    return [=]() -> Answer {
      // There is no failure to pass on: a folder that does not exist yet is part of the status, as
      // a null folder.
      return kept::serialize_kept_status(kept::kept_status(project_id, title.value_or(""), names));
    };
  });
}

void kept_fetch(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    App& app = app_handle_arg(inv);
    Args args(inv);
    auto p = project_ref(args);
    auto title = args.optional_string("title");
    if (args.failure()) return std::unexpected(*args.failure());
    // The title stays optional until the task starts; a missing one is handed on as the empty
    // title.
    return [&app, p, title] {
      return written(kept_fetch_task(app, p.api_base, p.token, p.project_id, title.value_or("")),
                     kept::kept_result_to_json);
    };
  });
}

}  // namespace commands
