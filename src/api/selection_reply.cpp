// The selection reply handed to the UI unchanged, for its own view of the
// client's choices; unlike fetch_selection it has no sign-in text for 401.
#include <fmt/format.h>

#include "api/api_internal.hpp"
#include "api/http.hpp"

namespace api {

Result<std::optional<json::Value>> fetch_selection_reply(std::string_view api_base, std::string_view token,
                                                         std::string_view project_id,
                                                         std::optional<std::int64_t> selection_id) {
  std::string url = fmt::format("{}/api/projects/{}/selection", trim_base(api_base), project_id);
  if (selection_id) url += fmt::format("?id={}", *selection_id);
  auto c = auth_client();
  if (!c) return std::unexpected(c.error());
  Request req;
  req.url = std::move(url);
  req.bearer = std::string(token);
  // A refusal is told by its status alone: its body is never waited for.
  req.refusal_unread = true;
  auto reply = send(**c, req);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 404) return std::nullopt;
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("セレクト結果の取得に失敗しました({})", status_text(reply->status)));
  auto value = reply_json(*reply);
  if (!value) return std::unexpected(value.error());
  return std::optional<json::Value>(std::move(*value));
}

}  // namespace api
