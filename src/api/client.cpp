// The service calls' client over the platform's transport: its settings, its
// texts for the transport's faults, and the reading of a reply's body.
#include <fmt/format.h>

#include "api/api_internal.hpp"
#include "api/http.hpp"

namespace api {
namespace {

std::unexpected<std::string> failure(ClientError::Stage stage, std::string detail) {
  return std::unexpected(request_error_text({stage, std::move(detail)}));
}

// The client's own description of a transport fault; every time limit reads
// alike.
ClientError client_error(const platform::HttpFault& fault) {
  using Stage = platform::HttpFault::Stage;
  ClientError error{ClientError::Stage::Build, fault.timed_out ? "operation timed out" : fault.detail};
  if (fault.stage == Stage::send) error.stage = ClientError::Stage::Send;
  if (fault.stage == Stage::read_body) error.stage = ClientError::Stage::ReadBody;
  return error;
}

// The "/"-separated piece of the path that keeps url from being valid, when
// the base before it is fine on its own.
std::optional<std::string> bad_path_value(const Request& request) {
  if (request.path_start == 0 || request.path_start > request.url.size()) return std::nullopt;
  if (!platform::is_http_url(request.url.substr(0, request.path_start) + "/")) return std::nullopt;
  std::string_view path = std::string_view(request.url).substr(request.path_start);
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t next = path.find_first_of("/?", at + 1);
    std::string_view piece =
        path.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    for (unsigned char c : piece)
      if (c <= 0x20 || c == 0x7F) return std::string(piece);
    if (next == std::string_view::npos) break;
    at = next;
  }
  return std::nullopt;
}

}  // namespace

Result<ClientPtr> client_using(const ClientSettings& settings) {
  // The limit covers sending and the reply's status and headers, then again
  // reading the body, so the whole exchange never takes longer than twice it.
  auto made = platform::HttpClient::make({.redirects = platform::HttpRedirects::redirect_statuses,
                                          .max_redirects = 10,
                                          .connect_limit = settings.limit,
                                          .phase_limit = settings.limit,
                                          .whole_limit = 2 * settings.limit});
  if (!made) return std::unexpected("error building client: " + made.error().detail);
  return std::move(*made);
}

Result<ClientPtr> client() { return client_using({std::chrono::milliseconds(60000)}); }
Result<ClientPtr> auth_client() { return client_using({std::chrono::milliseconds(30000)}); }

std::string trim_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

Result<Reply> send(const Client& client, const Request& request) {
  using Stage = ClientError::Stage;
  if (!platform::is_http_url(request.url)) {
    if (auto value = bad_path_value(request))
      return failure(Stage::Build, fmt::format("the path value \"{}\" cannot stand in a URL", *value));
    return failure(Stage::Build, "not an absolute http or https URL");
  }
  auto sent = client.send(request);
  if (!sent) return std::unexpected(request_error_text(client_error(sent.error())));
  Reply reply{sent->status, std::move(sent->body), std::nullopt};
  if (sent->body_fault) reply.body_error = client_error(*sent->body_fault);
  return reply;
}

std::string request_error_text(const ClientError& error) {
  std::string_view what = "error building request: ";
  switch (error.stage) {
    case ClientError::Stage::Build: break;
    case ClientError::Stage::Send: what = "error sending request: "; break;
    case ClientError::Stage::ReadBody: what = "error reading response body: "; break;
    case ClientError::Stage::DecodeBody: what = "error decoding response body: "; break;
  }
  return std::string(what) + error.detail;
}

Result<std::string> reply_bytes(const Reply& reply) {
  if (reply.body_error) return std::unexpected(request_error_text(*reply.body_error));
  return reply.body;
}

Result<json::Value> reply_json(const Reply& reply) {
  if (reply.body_error) return std::unexpected(request_error_text(*reply.body_error));
  auto v = json::parse_value(reply.body);
  if (!v) return failure(ClientError::Stage::DecodeBody, v.error());
  return v;
}

}  // namespace api
