// The libcurl client: one share per client object, one easy handle per request.
#include <atomic>
#include <cstring>

#include <fmt/format.h>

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
  if (!c->share()) return std::unexpected(std::string("error building client: cannot set up the HTTP connection share"));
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

// Everything one transfer needs in its callbacks.
struct Transfer {
  std::chrono::milliseconds limit{0};
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> headers_done;
  int block_status = 0;
  bool block_location = false;
  bool timed_out = false;
  std::string body;
  const std::string* upload = nullptr;
  std::size_t upload_pos = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    t->block_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->block_location = false;
    t->headers_done.reset();
    t->body.clear();
  } else if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9)) {
    t->block_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // The end of a header block. Interim replies and redirects that libcurl
    // follows are not the reply yet.
    bool interim = t->block_status < 200;
    bool redirect = t->block_status >= 300 && t->block_status < 400 && t->block_location;
    if (!interim && !redirect) t->headers_done = Clock::now();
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

// The time limit covers sending and the reply's status and headers; reading
// the body then gets the same limit again.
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

Result<Reply> send(const Client& client, const Request& request) {
  using Stage = ClientError::Stage;
  if (!url_ok(request.url)) return failure(Stage::Build, "not an absolute http or https URL");
  if (request.bearer && !header_value_ok(*request.bearer))
    return failure(Stage::Build, "invalid value in header authorization");
  for (const auto& [name, value] : request.headers) {
    if (!header_name_ok(name) || !header_value_ok(value))
      return failure(Stage::Build, fmt::format("invalid value in header {}", name));
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failure(Stage::Build, "cannot start a transfer");
  CURL* e = easy.get();
  Transfer t;
  t.limit = client.limit();
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, client.share());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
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
  // own timer catches a stall between progress calls.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 2 * limit_ms);
  if (request.bearer) {
    // libcurl's own bearer auth, unlike a hand-made header, is dropped when a
    // redirect leads to another host, port or scheme.
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, request.bearer->c_str());
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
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
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(e));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.bytes.data(), part.bytes.size());
      curl_mime_filename(p, part.filename.c_str());
      curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "PUT") {
    static const std::string empty;
    t.upload = request.body ? &*request.body : &empty;
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &on_seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    // A POST without a body carries no content type.
    if (!request.body) add_header("Content-Type:");
  } else if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(e);
  auto describe = [&]() -> std::string {
    if (t.timed_out || rc == CURLE_OPERATION_TIMEDOUT) return "operation timed out";
    return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  };
  if (rc != CURLE_OK && !t.headers_done) return failure(Stage::Send, describe());

  Reply reply;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  reply.body = std::move(t.body);
  if (rc != CURLE_OK) reply.body_error = ClientError{Stage::ReadBody, describe()};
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
