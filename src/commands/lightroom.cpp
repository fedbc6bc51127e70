// The Lightroom Classic commands: the plug-in prepared at load, whether
// Classic runs, a selection handed over, a delivery planned from the
// catalogue, exported and delivered, and the export cancelled.
#include "api/api.hpp"
#include "commands/handlers.hpp"

namespace commands {
namespace {

// Answered when the fetch itself succeeds but brings no selection, so the UI can tell this apart
// from a request that failed.
constexpr std::string_view kNoSelectionYet = "セレクト結果はまだ届いていません";
constexpr std::string_view kNothingExported = "Adobe Lightroom Classic で書き出せませんでした: ";
// The window that a plan started from the UI gives the focus back to.
constexpr std::string_view kMainWindow = "main";

// Completes the prefix with the reason of the first failed photo only, for example the prefix
// followed by "x" when the first entry's reason is "x". With no failed photo the prefix stands
// alone, ending in its colon and space.
std::string nothing_exported_text(const lightroom_classic::ExportDone& done) {
  return std::string(kNothingExported) + (done.failed.empty() ? std::string() : done.failed.front().reason);
}

}  // namespace

// Handed to written() as the serializer of a delivery. An empty kept is written as null rather
// than left out.
std::string serialize_classic_deliver_result(const ClassicDeliverResult& result) {
  return json::compact(json::to_json(result));
}

Result<lightroom_classic::ClassicSendResult> lightroom_classic_send_task(lightroom_classic::Host& host,
                                                                         std::string api_base, std::string token,
                                                                         std::string project_id,
                                                                         std::optional<std::int64_t> selection_id,
                                                                         std::optional<std::string> shot_on,
                                                                         std::optional<std::string> source_folder) {
  // An absent selection_id asks for the latest selection of the project.
  auto fetched = api::fetch_selection(api_base, token, project_id, selection_id);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // The Result and the optional inside it are checked one after the other: the first tells of a
  // failed request, the second of a project without a selection. Both must hold before the double
  // dereference below.
  if (!*fetched) return std::unexpected(std::string(kNoSelectionYet));
  return lightroom_classic::send_selection(host, std::move(**fetched), shot_on, source_folder);
}

// Reads everything from the service before touching Classic, so that a refused or failed request
// neither starts Classic nor moves the focus.
Result<lightroom_classic::ClassicPlan> lightroom_classic_plan_task(App& app, std::string api_base, std::string token,
                                                                   std::string project_id, std::string title,
                                                                   std::optional<std::string> shot_on,
                                                                   std::optional<std::string> source_folder) {
  auto selections = deliver::fetch_all_selections(api_base, token, project_id);
  if (!selections) return std::unexpected(std::move(selections.error()));
  auto deliveries = api::list_deliveries(api_base, token, project_id);
  if (!deliveries) return std::unexpected(std::move(deliveries.error()));
  lightroom_classic::Host& host = app.lightroom_host();
  // Must be read before plan_delivery, which may start Classic itself; asked afterwards, a Classic
  // started for the plan would look as if it had been open all along.
  const bool was_running = lightroom_classic::is_running(host);
  auto plan = lightroom_classic::plan_delivery(host, std::move(project_id), std::move(title), std::move(*selections),
                                               std::move(shot_on), std::move(source_folder), *deliveries);
  // Classic, started for the plan, took the foreground; the photographer
  // continues in our window, whatever the plan's outcome. A failed request
  // changes nothing for the plan.
  if (!was_running) (void)app.focus_window(kMainWindow);
  // The plan's error, if any, leaves here unchanged, after the focus has been handled for both
  // outcomes.
  return plan;
}

// Exports through Classic into a temporary folder, delivers that folder, removes it and then
// records what arrived. Each stage can end the task early, and the order of the later steps
// matters.
Result<ClassicDeliverResult> lightroom_classic_deliver_task(App& app, std::string api_base, std::string token,
                                                            std::string project_id, std::vector<std::string> uuids,
                                                            std::optional<std::string> title) {
  // Declared first, so the inhibitor covers both the export and the upload and is released by the
  // destructor on every return below, as well as when an exception unwinds the task.
  KeepAwake awake;
  // One progress sink serves both stages: the export reports to it directly, the delivery run
  // through forward_deliver_progress.
  auto progress = emit_deliver_progress(app);
  auto done = lightroom_classic::export_photos(app.lightroom_host(), uuids, progress);
  if (!done) return std::unexpected(std::move(done.error()));
  // A cancelled export is a success, not an error. The result keeps its defaults, so photos that
  // failed before the cancel are not listed.
  if (done->canceled) return ClassicDeliverResult{.canceled = true};
  // The folder's path comes from the plug-in's answer and is both uploaded and deleted further
  // down, so it has to pass is_export_folder first. A path that does not pass is treated like an
  // export that produced nothing.
  if (!done->folder || !lightroom_classic::is_export_folder(*done->folder))
    return std::unexpected(nothing_exported_text(*done));
  const std::filesystem::path folder = *done->folder;

  // project_id is copied because the record below still needs it, while api_base and token are
  // used for the last time and moved. A missing title reaches kept_folder_or_none as an empty
  // string.
  auto options = delivery_options(folder.string(), project_id, std::move(api_base), std::move(token),
                                  kept_folder_or_none(project_id, title.value_or("")), std::nullopt);
  auto run = deliver::run_delivery(options, forward_deliver_progress(progress));
  // Comes before the check of run, so that a failed delivery also leaves no exported photos
  // behind.
  lightroom_classic::remove_export_folder(folder);
  if (!run) return std::unexpected(std::move(run.error()));

  // Reached only when the run itself succeeded. It takes the photos that failed to deliver, so it
  // must come before run->failed is moved into the result.
  lightroom_classic::record_classic_delivered(project_id, *done, run->failed);
  ClassicDeliverResult result;
  result.delivered = run->delivered;
  result.failed = std::move(run->failed);
  // Photos that Classic could not render stay apart from those in failed, which were exported but
  // not delivered.
  result.export_failed = std::move(done->failed);
  result.kept = std::move(run->kept);
  return result;
}

// The outer lambda reads the invocation and returns the body that does the work. The body captures
// the host by reference and nothing of the invocation.
void lightroom_classic_prepare(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    lightroom_classic::Host& host = app_handle_arg(inv).lightroom_host();
    return [&host] {
      return json::compact(lightroom_classic::serialize_prepare_result(lightroom_classic::prepare(host)));
    };
  });
}

void lightroom_classic_running(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    lightroom_classic::Host& host = app_handle_arg(inv).lightroom_host();
    // The answer is JSON text, so the boolean is written as a bare word.
    return [&host] { return Answer(lightroom_classic::is_running(host) ? "true" : "false"); };
  });
}

void lightroom_classic_send(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    lightroom_classic::Host& host = app_handle_arg(inv).lightroom_host();
    Args args(inv);
    auto p = project_ref(args);
    auto selection_id = args.optional_integer("selectionId");
    auto shot_on = args.optional_string("shotOn");
    auto source_folder = args.optional_path("sourceFolder");
    // Checked once after all the arguments are read; the values above must not be used before this
    // point.
    if (args.failure()) return std::unexpected(*args.failure());
    // The arguments are captured by copy, since they are locals of the outer lambda and gone when
    // the body runs.
    return [&host, p, selection_id, shot_on, source_folder] {
      return written(
          lightroom_classic_send_task(host, p.api_base, p.token, p.project_id, selection_id, shot_on, source_folder),
          [](const lightroom_classic::ClassicSendResult& r) {
            return json::compact(lightroom_classic::serialize_send_result(r));
          });
    };
  });
}

void lightroom_classic_plan(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    App& app = app_handle_arg(inv);
    Args args(inv);
    auto p = project_ref(args);
    auto title = args.string("title");
    auto shot_on = args.optional_string("shotOn");
    auto source_folder = args.optional_path("sourceFolder");
    if (args.failure()) return std::unexpected(*args.failure());
    // Captures the app rather than only its host, because the task also asks it for the window
    // focus.
    return [&app, p, title, shot_on, source_folder] {
      return written(lightroom_classic_plan_task(app, p.api_base, p.token, p.project_id, title, shot_on, source_folder),
                     [](const lightroom_classic::ClassicPlan& plan) {
                       return json::compact(lightroom_classic::serialize_plan(plan));
                     });
    };
  });
}

void lightroom_classic_deliver(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    App& app = app_handle_arg(inv);
    Args args(inv);
    auto p = project_ref(args);
    auto uuids = args.string_list("uuids");
    // Optional here, unlike in the plan command; it only serves to choose the kept folder.
    auto title = args.optional_string("title");
    if (args.failure()) return std::unexpected(*args.failure());
    return [&app, p, uuids, title] {
      return written(lightroom_classic_deliver_task(app, p.api_base, p.token, p.project_id, uuids, title),
                     serialize_classic_deliver_result);
    };
  });
}

// Sets the flag and answers at once, without waiting for a running export to notice it. With no
// export running the flag simply stays set.
void lightroom_classic_cancel(Invocation& invocation) {
  run_sync(invocation, [](Invocation&) -> Answer {
    lightroom_classic::EXPORT_CANCEL.exchange(true);
    return std::string("null");
  });
}

}  // namespace commands
