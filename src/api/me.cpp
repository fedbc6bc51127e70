// Whose token is this: the service's account reply for a bearer token.
#include <fmt/format.h>

#include "api/api_internal.hpp"
#include "api/http.hpp"

namespace api {

Result<json::Value> fetch_me(std::string_view api_base, std::string_view token) {
  auto c = auth_client();
  if (!c) return std::unexpected(c.error());
  Request req;
  req.url = trim_base(api_base) + "/api/me";
  req.bearer = std::string(token);
  // A refusal is told by its status alone: its body is never waited for.
  req.refusal_unread = true;
  auto reply = send(**c, req);
  if (!reply) return std::unexpected(fmt::format("APIサーバーに接続できません: {}", reply.error()));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("ログインを確認できませんでした (HTTP {})", status_text(reply->status)));
  return reply_json(*reply);
}

}  // namespace api
