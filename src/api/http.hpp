// The HTTP layer under the service calls: their requests over the platform's
// transport, the client's texts for its failures, and the status check that
// turns a refusal into the user's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "platform/http.hpp"

namespace api {

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(int status);

// The text shown for any reply 401 of a service call.
inline constexpr std::string_view kLoginRequired = "ログインが必要です(セッションが切れました)";

using FormPart = platform::HttpFormPart;

struct Request : platform::HttpRequest {
  // Where the call's own path begins in url (0: unknown), so that a value that
  // cannot stand in a URL is named instead of the whole address.
  std::size_t path_start = 0;
};

// One failure of the HTTP client, kept as a value until a call shows it, with
// or without a prefix of its own.
struct ClientError {
  enum class Stage { Build, Send, ReadBody, DecodeBody };
  Stage stage;
  std::string detail;  // the client's own description, e.g. "operation timed out"
};

// The client error text of a failure: "error sending request: ..." and so on.
std::string request_error_text(const ClientError& error);

struct Reply {
  int status = 0;
  std::string body;
  // Set when the body broke off or took longer than the time limit.
  std::optional<ClientError> body_error;
};

// Sends the request and reads the whole reply, unless its status is one the
// request leaves unread (the body is then empty). Redirects 301, 302, 303, 307
// and 308 are followed, at most 10 in a row; any other status is the reply.
// The error is the client's text for a request that could not be built or sent
// or got no status in time; nothing leaves the machine for an invalid URL or
// header value.
Result<Reply> send(const Client& client, const Request& request);

// HTTP 401 gives kLoginRequired; 2xx hands the reply back; anything else gives
// "{label}に失敗: {message}" or "{label}に失敗: HTTP {status_text}".
Result<Reply> check_response(Reply reply, std::string_view label);

// A service call's request: the trimmed API base joined with the path, and the
// session token as bearer.
Request service_request(std::string method, std::string_view api_base, std::string_view path, std::string_view token);

// Sends through the client (a send failure gives send_prefix followed by the
// client's text), then the status check with label.
Result<Reply> exchange(const Client& client, const Request& request, std::string_view send_prefix,
                       std::string_view label);

// The body as bytes, or the client's text of its read failure.
Result<std::string> reply_bytes(const Reply& reply);
// The body as one JSON document of any kind, or the client's decoding text.
Result<json::Value> reply_json(const Reply& reply);

}  // namespace api
