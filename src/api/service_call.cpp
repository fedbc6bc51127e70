// One service call in the shape every call shares: the URL from the API base
// and a path, the bearer token, then the send and the status check, each
// failure worded with the call's own prefix and label.
#include "api/http.hpp"

namespace api {

Request service_request(std::string method, std::string_view api_base, std::string_view path, std::string_view token) {
  Request r;
  r.method = std::move(method);
  r.url = trim_base(api_base);
  r.path_start = r.url.size();
  r.url += path;
  r.bearer = std::string(token);
  // The status check never reads a refusal of the login.
  r.unread_statuses = {401};
  return r;
}

Result<Reply> exchange(const Client& client, const Request& request, std::string_view send_prefix,
                       std::string_view label) {
  auto reply = send(client, request);
  if (!reply) return std::unexpected(std::string(send_prefix) + reply.error());
  return check_response(std::move(*reply), label);
}

}  // namespace api
