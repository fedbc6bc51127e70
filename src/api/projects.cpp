// Calls about existing projects: list, detail, terms, deliveries list,
// publication and selections.
#include <fmt/format.h>

#include "api/http.hpp"

namespace api {
namespace {

// One request whose reply is passed on as a generic JSON value.
Result<json::Value> value_call(Request req, std::string_view label) {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  // The empty send prefix passes a transport failure on in the client's own words. The label
  // appears in a refusal's text, except for 401, which gets the fixed login text.
  auto reply = exchange(**c, req, "", label);
  if (!reply) return std::unexpected(reply.error());
  return reply_json(*reply);
}

// rest has to bring its own leading slash: "p1" with "/terms" gives /api/projects/p1/terms, and
// the default leaves the bare project path.
std::string project_path(std::string_view project_id, std::string_view rest = {}) {
  return fmt::format("/api/projects/{}{}", project_id, rest);
}

}  // namespace

Result<std::vector<records::ProjectSummary>> list_projects(std::string_view api_base, std::string_view token) {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  auto reply = exchange(**c, service_request("GET", api_base, "/api/projects", token), "一覧取得失敗: ", "一覧取得");
  if (!reply) return std::unexpected(reply.error());
  auto body = reply_bytes(*reply);
  if (!body) return std::unexpected(body.error());
  auto list = records::deserialize_project_list(*body);
  // The record parser's message is wrapped as a DecodeBody failure, so a list that does not fit
  // the record is worded like a body the client could not decode.
  if (!list) return std::unexpected(request_error_text({ClientError::Stage::DecodeBody, list.error()}));
  return std::move(list->projects);
}

Result<json::Value> get_project_detail(std::string_view api_base, std::string_view token, std::string_view project_id) {
  return value_call(service_request("GET", api_base, project_path(project_id), token), "撮影の詳細");
}

Result<json::Value> get_project_terms(std::string_view api_base, std::string_view token, std::string_view project_id) {
  return value_call(service_request("GET", api_base, project_path(project_id, "/terms"), token), "条件取得");
}

Result<void> agree_project_terms(std::string_view api_base, std::string_view token, std::string_view project_id) {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  Request req = service_request("POST", api_base, project_path(project_id, "/terms/agree"), token);
  // The answer is the status alone, so the body of a success is not waited for. A refusal's body
  // is still read, since check_response looks there for the service's message; 401 is left out by
  // service_request.
  req.success_unread = true;
  auto reply = exchange(**c, req, "", "同意");
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<json::Value> publish_status(std::string_view api_base, std::string_view token, std::string_view project_id) {
  return value_call(service_request("GET", api_base, project_path(project_id, "/publish-status"), token), "掲載結果");
}

Result<json::Value> list_deliveries(std::string_view api_base, std::string_view token, std::string_view project_id) {
  return value_call(service_request("GET", api_base, project_path(project_id, "/deliveries"), token), "納品一覧");
}

Result<json::Value> request_publish(std::string_view api_base, std::string_view token, std::string_view project_id,
                                    const std::vector<std::string>& delivery_ids) {
  Request req = service_request("POST", api_base, project_path(project_id, "/publish-requests"), token);
  // Made an array up front: a default Value is null, so an empty delivery_ids would otherwise be
  // sent as null instead of [].
  json::Value ids = json::Value::array();
  for (const auto& id : delivery_ids) ids.push_back(id);
  req.headers = {{"content-type", "application/json"}};
  // For the ids "a" and "b" the body is {"delivery_ids":["a","b"]}.
  req.body = json::compact(json::Value{{"delivery_ids", ids}});
  return value_call(std::move(req), "掲載依頼");
}

// Three outcomes: an error, an empty optional when the service answers 404, or the JSON value. It
// calls send and check_response itself instead of exchange, because the 404 has to be picked out
// between the two.
Result<std::optional<json::Value>> fetch_selection(std::string_view api_base, std::string_view token,
                                                   std::string_view project_id,
                                                   std::optional<std::int64_t> selection_id) {
  std::string path = project_path(project_id, "/selection");
  if (selection_id) path += fmt::format("?id={}", *selection_id);
  auto c = client();
  if (!c) return std::unexpected(c.error());
  Request req = service_request("GET", api_base, path, token);
  // Appended to the 401 that service_request put there; assigning a new list would make a refused
  // login wait for its body again.
  req.unread_statuses.push_back(404);  // "no selection yet" needs no words
  auto reply = send(**c, req);
  if (!reply) return std::unexpected("selection取得失敗: " + reply.error());
  // Has to come before check_response, which would turn the 404 into an error text.
  if (reply->status == 404) return std::nullopt;
  auto checked = check_response(std::move(*reply), "selection取得");
  if (!checked) return std::unexpected(checked.error());
  auto value = reply_json(*checked);
  if (!value) return std::unexpected(value.error());
  return std::optional<json::Value>(std::move(*value));
}

Result<std::optional<records::SelectionManifest>> fetch_selection_manifest(std::string_view api_base,
                                                                           std::string_view token,
                                                                           std::string_view project_id,
                                                                           std::optional<std::int64_t> selection_id) {
  auto value = fetch_selection(api_base, token, project_id, selection_id);
  if (!value) return std::unexpected(value.error());
  // The outer Result was checked above; this tests the optional inside it, so "no selection yet"
  // stays apart from a failure.
  if (!*value) return std::nullopt;
  auto manifest = records::selection_manifest_from_value(**value);
  if (!manifest) return std::unexpected(fmt::format("セレクト結果を読めません: {}", manifest.error()));
  return std::optional<records::SelectionManifest>(std::move(*manifest));
}

// Keeps the order and the duplicates of items, and silently skips entries that are not objects or
// lack a string id. With {"id":"a"}, {"id":5} and {"id":"c"}, and "c" excluded, the result is just
// "a".
std::vector<std::string> ids_of_items(const std::vector<json::Value>& items, const std::set<std::string>& excluded) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    // get_ref throws on a type mismatch, so the is_string test above has to stay; the reference
    // saves a copy for excluded ids.
    const auto& text = id->get_ref<const std::string&>();
    if (!excluded.contains(text)) out.push_back(text);
  }
  return out;
}

}  // namespace api
