// A client's selection: its summary, the selection as the service sent it, and
// its import into the photographer's folders.
#include <fmt/format.h>

#include "api/api.hpp"
#include "commands/handlers.hpp"
#include "import/import.hpp"
#include "text/text.hpp"

namespace commands {
namespace {

// The member taken out of the reply, which the status replaces.
json::Value member_or(json::Value& reply, const char* key, json::Value fallback) {
  // A reply that is an array or a scalar has no members to look up, so [1] gives the fallback just
  // as {} does.
  if (!reply.is_object()) return fallback;
  auto it = reply.find(key);
  // Only an absent key gets the fallback; a member present as null stays null. The value is moved
  // out, so take each key from a reply once.
  return it == reply.end() ? fallback : std::move(*it);
}

// Manifest text given by the caller wins, and the service is then not asked at all. Only without
// it is the selection fetched with the remaining arguments.
Result<records::SelectionManifest> manifest_to_import(const std::optional<std::string>& manifest_json,
                                                      const std::string& api_base, const std::string& token,
                                                      const std::string& project_id,
                                                      std::optional<std::int64_t> selection_id) {
  if (manifest_json) {
    auto parsed = records::parse_selection_manifest(*manifest_json);
    if (!parsed) return std::unexpected(fmt::format("manifestを読めません: {}", parsed.error()));
    return std::move(*parsed);
  }
  auto fetched = api::fetch_selection_manifest(api_base, token, project_id, selection_id);
  if (!fetched) return std::unexpected(fetched.error());
  // Having no selection is a successful fetch but an error here, since an import has nothing to
  // copy from.
  if (!*fetched) return std::unexpected(std::string("セレクト結果はまだ届いていません"));
  return std::move(**fetched);
}

}  // namespace

// The counts and the note come from the parsed manifest, the other members from the reply itself.
// The reply is taken by value because those members are moved out of it.
json::Value selection_status(json::Value reply, const records::SelectionManifest& manifest) {
  std::uint64_t keep = 0, reject = 0, five_star = 0, comments = 0;
  for (const auto& photo : manifest.photos) {
    // The comparison is exact: "Keep" or "maybe" lands in neither count, so keep plus reject can
    // be less than total.
    if (photo.status == "keep") ++keep;
    if (photo.status == "reject") ++reject;
    // Counted whatever the status, so a rejected photo rated 5 is included.
    if (photo.rating == 5) ++five_star;
    if (photo.comment && !text::is_blank(*photo.comment)) ++comments;
  }
  json::Value status = json::Value::object();
  status["comments"] = comments;
  status["five_star"] = five_star;
  status["keep"] = keep;
  status["note"] = manifest.note ? json::Value(*manifest.note) : json::Value(nullptr);
  status["reject"] = reject;
  status["selection_id"] = member_or(reply, "selection_id", nullptr);
  // An absent list becomes [], while the other two members taken from the reply become null.
  status["selections"] = member_or(reply, "selections", json::Value::array());
  status["selector"] = member_or(reply, "selector", nullptr);
  status["total"] = static_cast<std::uint64_t>(manifest.photos.size());
  return status;
}

Result<std::optional<json::Value>> fetch_selection_status_task(std::string api_base, std::string token,
                                                               std::string project_id,
                                                               std::optional<std::int64_t> selection_id) {
  auto reply = api::fetch_selection(api_base, token, project_id, selection_id);
  if (!reply) return std::unexpected(reply.error());
  // No selection yet is a success with an empty value, which the command answers as null.
  if (!*reply) return std::optional<json::Value>{};
  // The manifest must be read before the reply is moved into selection_status below, which empties
  // some of its members.
  auto manifest = records::selection_manifest_from_value(**reply);
  if (!manifest) return std::unexpected(fmt::format("セレクト結果を読めません: {}", manifest.error()));
  return std::optional<json::Value>(selection_status(std::move(**reply), *manifest));
}

// A task command over one selection: apiBase, token, projectId, selectionId.
template <class Call>
void selection_task(Invocation& invocation, Call call) {
  run_task(invocation, [call](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    auto selection_id = args.optional_integer("selectionId");
    // One check after all the arguments are read; on a failure no body is returned, so no request
    // goes out.
    if (args.failure()) return std::unexpected(*args.failure());
    // The body captures copies, because args is gone once this outer lambda has returned.
    return [call, p, selection_id] {
      return written(call(p.api_base, p.token, p.project_id, selection_id), optional_json_result_to_json);
    };
  });
}

void fetch_selection_status(Invocation& invocation) { selection_task(invocation, &fetch_selection_status_task); }

// Hands the service's reply on without reading it as a manifest, so a reply that
// fetch_selection_status refuses still gets through here.
void fetch_selection_manifest(Invocation& invocation) {
  selection_task(invocation, [](std::string_view base, std::string_view token, std::string_view id,
                                std::optional<std::int64_t> selection_id) {
    return api::fetch_selection_reply(base, token, id, selection_id);
  });
}

void import_selection(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    auto manifest_json = args.optional_string("manifestJson");
    auto selection_id = args.optional_integer("selectionId");
    auto opts = args.import_options("opts");
    if (args.failure()) return std::unexpected(*args.failure());
    // Copies everything, options included, for the same reason as in selection_task. The manifest
    // is obtained inside the body, since that may need a request.
    return [=]() -> Answer {
      auto manifest = manifest_to_import(manifest_json, p.api_base, p.token, p.project_id, selection_id);
      if (!manifest) return std::unexpected(manifest.error());
      return written(import::import_selection(*manifest, opts), import::serialize_import_result);
    };
  });
}

}  // namespace commands
