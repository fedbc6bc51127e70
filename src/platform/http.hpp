// The one HTTP transport of the programs (libcurl): a client that shares
// connections, DNS and TLS sessions between the threads that use it, one
// blocking exchange per call, and the policies that differ between its users
// (which redirects are followed, how long and how much a transfer may take)
// as settings. Callers word its faults in their own texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Which replies lead on to another address.
enum class HttpRedirects {
  // 301, 302, 303, 307 and 308 with a Location, followed here leg by leg: a 303,
  // and a POST after 301 or 302, go on as a GET without the body, and the
  // bearer token goes only where scheme, host and port stay the request's. Any
  // other status (a 300 or 304 with a Location too) is the reply.
  redirect_statuses,
  // Every 3xx reply with a Location, as libcurl follows it, to http and https
  // addresses only.
  every_3xx,
};

struct HttpSettings {
  HttpRedirects redirects = HttpRedirects::redirect_statuses;
  // Redirects in a row; one more ends the exchange with the send fault
  // "Maximum ({}) redirects followed".
  long max_redirects = 10;
  // Each connection's set-up; 0: libcurl's own limit.
  std::chrono::milliseconds connect_limit{0};
  // Sending and the reply's status and headers, redirects included, then
  // reading the body, each within this; 0: no such limit.
  std::chrono::milliseconds phase_limit{0};
  // The whole exchange, redirects included; 0: none.
  std::chrono::milliseconds whole_limit{0};
  // A transfer below low_speed_bytes per second for low_speed_time ends (a
  // timed-out fault); 0 bytes: never.
  std::size_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // The largest body taken; a declared length beyond it ends the exchange
  // before any of the body arrives. 0: no cap.
  std::size_t body_cap = 0;
  std::string user_agent;  // empty: no user-agent header
};

// One part of a multipart form.
struct HttpFormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string bytes;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST or PUT
  std::string url;             // absolute http or https
  // Sent as "authorization: Bearer {}"; never after a redirect to another
  // origin.
  std::optional<std::string> bearer;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // its content type goes in headers
  std::vector<HttpFormPart> form;   // a multipart body when not empty
  // Replies whose body the caller never reads: the transfer ends at their
  // headers, so a slow or endless body cannot hold the call up.
  std::vector<int> unread_statuses;
  bool success_unread = false;  // the same for every 2xx reply
  bool refusal_unread = false;  // the same for every reply outside 2xx
};

// One failure of the transport.
struct HttpFault {
  enum class Stage {
    start,      // libcurl could not set up a client or a transfer
    build,      // the request was refused before anything was sent
    send,       // no reply status (connection, TLS, redirects, time)
    read_body,  // the body broke off after the status
  };
  Stage stage = Stage::send;
  std::string detail;      // libcurl's description, or the transport's own
  bool timed_out = false;  // a time or low-speed limit ended the exchange
  bool over_cap = false;   // the body would have grown past body_cap
};

struct HttpReply {
  int status = 0;
  std::string body;  // empty for a reply left unread
  // Set when the body broke off, took too long or grew past the cap.
  std::optional<HttpFault> body_fault;
};

// True for an absolute http or https URL with a host and no control
// character: the only addresses the transport sends to.
bool is_http_url(const std::string& url);

// A blocking client with its settings. Safe to use from several threads at
// once; released by its last user.
class HttpClient {
 public:
  // A fault of stage start when libcurl cannot set up the shared state.
  static std::expected<std::shared_ptr<const HttpClient>, HttpFault> make(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const { return settings_; }

  // Sends the request and reads the whole reply (unless its status is one the
  // request leaves unread), following redirects as the settings say. Nothing
  // leaves the machine for a URL that is not is_http_url or a header name or
  // value that could break the header block (a build fault).
  std::expected<HttpReply, HttpFault> send(const HttpRequest& request) const;

 private:
  struct Shared;
  HttpClient(HttpSettings settings, std::unique_ptr<Shared> shared);

  HttpSettings settings_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace platform
