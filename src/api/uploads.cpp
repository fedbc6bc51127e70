// The new-shoot calls: project creation, pack uploads and the manifest.
#include <fmt/format.h>

#include "api/http.hpp"
#include "platform/platform.hpp"

namespace api {

// Sends the new project's data and gives back the record decoded from the reply. An absent
// event_title or shot_on is still sent, as a JSON null, so the body has the same five keys in
// every call. Each step returns its error text at once, and a later step runs only when the
// earlier ones succeeded.
Result<records::CreatedProject> create_project(std::string_view api_base, std::string_view token,
                                               std::string_view title, std::string_view photographer,
                                               const std::optional<std::string>& event_title, std::uint32_t photo_count,
                                               const std::optional<std::string>& shot_on) {
  // A generic value keeps its keys sorted, which is the order the body is sent in.
  json::Value body = {{"title", std::string(title)},
                      {"photographer", std::string(photographer)},
                      {"event_title", event_title ? json::Value(*event_title) : json::Value(nullptr)},
                      {"photo_count", photo_count},
                      {"shot_on", shot_on ? json::Value(*shot_on) : json::Value(nullptr)}};
  auto c = client();
  if (!c) return std::unexpected(c.error());
  Request req = service_request("POST", api_base, "/api/projects", token);
  // The assignment replaces the whole header list, so a further header belongs inside these
  // braces.
  req.headers = {{"content-type", "application/json"}};
  req.body = json::compact(body);
  auto reply = exchange(**c, req, "APIサーバーに接続できません: ", "プロジェクト作成");
  if (!reply) return std::unexpected(reply.error());
  // Unlike the two calls below, this one needs the reply's content, so success_unread is left
  // alone and a failed read of the body is an error of its own.
  auto text = reply_bytes(*reply);
  if (!text) return std::unexpected(text.error());
  auto created = records::deserialize_created_project(*text);
  // A reply that arrived but does not decode is reported as "error decoding response body: " plus
  // the decoder's reason.
  if (!created) return std::unexpected(request_error_text({ClientError::Stage::DecodeBody, created.error()}));
  return *created;
}

// Uploads one pack file as raw bytes. The file is read completely before a client is made, so an
// unreadable path returns its reason without any request.
Result<void> upload_pack(std::string_view api_base, std::string_view token, std::string_view project_id,
                         std::string_view pack, const std::filesystem::path& path) {
  auto bytes = platform::read_file_or_reason(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto c = client();
  if (!c) return std::unexpected(c.error());
  Request req = service_request("PUT", api_base, fmt::format("/api/projects/{}/pack/{}", project_id, pack), token);
  req.headers = {{"content-type", "application/octet-stream"}};
  // Moved, not copied, so the pack is held in memory once; bytes must not be used after this line.
  req.body = std::move(*bytes);
  // The caller gets only success or an error text, so the content of a successful reply is not
  // needed.
  req.success_unread = true;
  // Both texts name the pack, which tells a caller with several uploads which one failed.
  auto reply = exchange(**c, req, fmt::format("パックアップロード失敗({}): ", pack),
                        fmt::format("パックアップロード({})", pack));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// Sends the manifest in the form that records::manifest_json writes, not through a generic value
// as create_project does.
Result<void> register_manifest(std::string_view api_base, std::string_view token, std::string_view project_id,
                               const records::ProjectManifest& manifest) {
  auto c = client();
  if (!c) return std::unexpected(c.error());
  Request req = service_request("POST", api_base, fmt::format("/api/projects/{}/manifest", project_id), token);
  req.headers = {{"content-type", "application/json"}};
  req.body = records::manifest_json(manifest);
  req.success_unread = true;
  auto reply = exchange(**c, req, "manifest登録失敗: ", "manifest登録");
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace api
