// The libcurl client: one share per client object, one easy handle per request.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "api/api_internal.hpp"
#include "api/http.hpp"

namespace api {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> service_limit_ms{60000};
std::atomic<std::int64_t> auth_limit_ms{30000};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unexpected<std::string> failure(ClientError::Stage stage, std::string detail) {
  return std::unexpected(request_error_text({stage, std::move(detail)}));
}

Result<ClientPtr> make_client(std::chrono::milliseconds limit) {
  global_init();
  auto c = std::make_shared<const Client>(limit);
  if (!c->share())
    return std::unexpected(std::string("error building client: cannot set up the HTTP connection share"));
  return c;
}

// A header value may hold any byte but control characters (tab allowed): a line
// break would end the header and start another one.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool header_name_ok(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  return true;
}

// Accepts only absolute http and https URLs with a host, so that libcurl never
// guesses a scheme for something like "localhost:8787".
bool url_ok(const std::string& url) {
  if (!header_value_ok(url)) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      ok = (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute URL a Location value leads to from url, or none when it is not
// an http or https URL.
std::optional<std::string> resolve_location(const std::string& url, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && url_ok(full)) out = std::string(full);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// Scheme, host and port: the token goes only where all three stay the same.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* v = nullptr;
      if (curl_url_get(u, part, &v, CURLU_DEFAULT_PORT) == CURLUE_OK) out += v;
      out += '\n';
      curl_free(v);
    }
  }
  curl_url_cleanup(u);
  return out;
}

// The "/"-separated piece of the path that keeps url from being valid, when
// the base before it is fine on its own.
std::optional<std::string> bad_path_value(const Request& request) {
  if (request.path_start == 0 || request.path_start > request.url.size()) return std::nullopt;
  if (!url_ok(request.url.substr(0, request.path_start) + "/")) return std::nullopt;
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

// Everything one transfer needs in its callbacks.
struct Transfer {
  std::chrono::milliseconds limit{0};
  Clock::time_point started = Clock::now();
  const Request* request = nullptr;
  std::optional<Clock::time_point> headers_done;
  int block_status = 0;
  std::optional<std::string> block_location;
  bool redirect = false;  // the reply is a redirect to follow
  bool stopped = false;   // ended on purpose at the reply's headers
  bool timed_out = false;
  std::string body;
  const std::string* upload = nullptr;
  std::size_t upload_pos = 0;
};

bool body_unread(const Request& request, int status) {
  const bool success = status >= 200 && status <= 299;
  if (success ? request.success_unread : request.refusal_unread) return true;
  return std::find(request.unread_statuses.begin(), request.unread_statuses.end(), status) !=
         request.unread_statuses.end();
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    t->block_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->block_location.reset();
    t->headers_done.reset();
    t->body.clear();
  } else if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9)) {
    std::string_view v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    t->block_location = std::string(v);
  } else if (line == "\r\n" || line == "\n") {
    // The end of a header block. Interim replies are not the reply yet; a
    // redirect and a reply whose body the call never reads end the transfer
    // here, before any of their body is waited for.
    if (t->block_status < 200) return size * n;
    t->headers_done = Clock::now();
    if (is_followed_redirect(t->block_status) && t->block_location) {
      t->redirect = true;
      return 0;
    }
    if (body_unread(*t->request, t->block_status)) {
      t->stopped = true;
      return 0;
    }
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * n);
  return size * n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = std::min(size * n, t->upload->size() - t->upload_pos);
  std::memcpy(buffer, t->upload->data() + t->upload_pos, len);
  t->upload_pos += len;
  return len;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->upload->size())
    return CURL_SEEKFUNC_CANTSEEK;
  t->upload_pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// The time limit covers sending and the reply's status and headers, redirects
// included; reading the body then gets the same limit again.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto since = t->headers_done.value_or(t->started);
  if (Clock::now() - since > t->limit) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

Client::Client(std::chrono::milliseconds limit) : limit_(limit) {
  share_ = curl_share_init();
  if (!share_) return;
  bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Client::lock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Client::unlock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) {
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
}

Client::~Client() {
  if (share_) curl_share_cleanup(share_);
}

void Client::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<Client*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
}

void Client::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<Client*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
}

Result<ClientPtr> client() { return make_client(std::chrono::milliseconds(service_limit_ms.load())); }
Result<ClientPtr> auth_client() { return make_client(std::chrono::milliseconds(auth_limit_ms.load())); }

void set_time_limits(TimeLimits limits) {
  service_limit_ms = limits.service.count();
  auth_limit_ms = limits.auth.count();
}

TimeLimits time_limits() {
  return {std::chrono::milliseconds(service_limit_ms.load()), std::chrono::milliseconds(auth_limit_ms.load())};
}

std::string trim_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

namespace {

// One leg of a request: where it goes and what it carries. A redirect changes
// the leg, never the caller's request.
struct Leg {
  std::string url;
  std::string method;
  bool body = true;    // the request's body or form goes along
  bool bearer = true;  // the token goes along
};

// Sends one leg and reads its reply into t; the libcurl result code.
CURLcode perform(const Client& client, const Request& request, const Leg& leg, Transfer& t,
                 char (&errbuf)[CURL_ERROR_SIZE], std::string& failure_text) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    failure_text = "cannot start a transfer";
    return CURLE_FAILED_INIT;
  }
  CURL* e = easy.get();

  curl_easy_setopt(e, CURLOPT_URL, leg.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, client.share());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, leg by leg, so that only the redirect
  // statuses are; libcurl would also follow a 300 or 304 with a Location.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  long limit_ms = static_cast<long>(client.limit().count());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  // The two phases together never take longer than twice the limit; libcurl's
  // own timer catches a stall between progress calls. Later legs get what the
  // earlier ones left.
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started).count();
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, 2 * limit_ms - static_cast<long>(spent)));
  if (request.bearer && leg.bearer) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, request.bearer->c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    if (curl_slist* head = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(head);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(value.empty() ? name + ";" : name + ": " + value);
  // No "Expect: 100-continue" pause before large bodies.
  add_header("Expect:");

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.form.empty() && leg.body) {
    mime.reset(curl_mime_init(e));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.bytes.data(), part.bytes.size());
      curl_mime_filename(p, part.filename.c_str());
      curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
    if (leg.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, leg.method.c_str());
  } else if (leg.method == "PUT") {
    static const std::string empty;
    t.upload = request.body && leg.body ? &*request.body : &empty;
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &on_seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload->size()));
  } else if (leg.method == "POST") {
    const bool has_body = request.body && leg.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_body ? request.body->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, has_body ? request.body->data() : "");
    // A POST without a body carries no content type.
    if (!has_body) add_header("Content-Type:");
  } else if (leg.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, leg.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  return curl_easy_perform(e);
}

}  // namespace

Result<Reply> send(const Client& client, const Request& request) {
  using Stage = ClientError::Stage;
  if (!url_ok(request.url)) {
    if (auto value = bad_path_value(request))
      return failure(Stage::Build, fmt::format("the path value \"{}\" cannot stand in a URL", *value));
    return failure(Stage::Build, "not an absolute http or https URL");
  }
  if (request.bearer && !header_value_ok(*request.bearer))
    return failure(Stage::Build, "invalid value in header authorization");
  for (const auto& [name, value] : request.headers) {
    if (!header_name_ok(name) || !header_value_ok(value))
      return failure(Stage::Build, fmt::format("invalid value in header {}", name));
  }

  constexpr int kMaxRedirects = 10;
  const std::string origin = origin_of(request.url);
  const auto started = Clock::now();
  Leg leg{request.url, request.method};
  for (int redirects = 0;; ++redirects) {
    Transfer t;
    t.limit = client.limit();
    t.started = started;
    t.request = &request;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string failure_text;
    CURLcode rc = perform(client, request, leg, t, errbuf, failure_text);
    if (!failure_text.empty()) return failure(Stage::Build, failure_text);
    auto describe = [&]() -> std::string {
      if (t.timed_out || rc == CURLE_OPERATION_TIMEDOUT) return "operation timed out";
      return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    };
    if (t.redirect) {
      if (redirects == kMaxRedirects)
        return failure(Stage::Send, fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
      auto next = resolve_location(leg.url, *t.block_location);
      if (!next) return failure(Stage::Send, fmt::format("redirect to an unsupported URL: {}", *t.block_location));
      // As browsers do: a 303 turns into a GET, and so does a POST after 301 or 302.
      if ((t.block_status == 303 && leg.method != "GET") ||
          ((t.block_status == 301 || t.block_status == 302) && leg.method == "POST")) {
        leg.method = "GET";
        leg.body = false;
      }
      leg.url = std::move(*next);
      leg.bearer = leg.bearer && origin_of(leg.url) == origin;
      continue;
    }
    if (rc != CURLE_OK && !t.headers_done) return failure(Stage::Send, describe());

    Reply reply;
    reply.status = t.block_status;
    if (!t.stopped) {
      reply.body = std::move(t.body);
      if (rc != CURLE_OK) reply.body_error = ClientError{Stage::ReadBody, describe()};
    }
    return reply;
  }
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
