// The libcurl transport: one share per client object, one easy handle per leg
// of an exchange.
#include "platform/http.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

bool global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::unexpected<HttpFault> fault(HttpFault::Stage stage, std::string detail) {
  return std::unexpected(HttpFault{stage, std::move(detail)});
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
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && is_http_url(full)) out = std::string(full);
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

// What refuses the request before anything is sent, if anything does.
std::optional<std::string> refusal(const HttpRequest& request) {
  if (!is_http_url(request.url)) return "not an absolute http or https URL";
  if (request.bearer && !header_value_ok(*request.bearer)) return "invalid value in header authorization";
  for (const auto& [name, value] : request.headers) {
    if (!header_name_ok(name) || !header_value_ok(value)) return fmt::format("invalid value in header {}", name);
  }
  return std::nullopt;
}

// Everything one leg of an exchange needs in its callbacks.
struct Transfer {
  const HttpSettings* settings = nullptr;
  const HttpRequest* request = nullptr;
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> headers_done;
  int block_status = 0;
  std::optional<std::string> block_location;
  bool redirect = false;  // the reply is a redirect to follow here
  bool stopped = false;   // ended on purpose at the reply's headers
  bool timed_out = false;
  bool over_cap = false;
  std::string body;
  const std::string* upload = nullptr;
  std::size_t upload_pos = 0;
};

bool body_unread(const HttpRequest& request, int status) {
  const bool success = status >= 200 && status <= 299;
  if (success ? request.success_unread : request.refusal_unread) return true;
  return std::find(request.unread_statuses.begin(), request.unread_statuses.end(), status) !=
         request.unread_statuses.end();
}

// True at the end of a header block that libcurl leads on from itself.
bool followed_by_libcurl(const Transfer& t) {
  return t.settings->redirects == HttpRedirects::every_3xx && t.block_status >= 300 && t.block_status <= 399 &&
         t.block_location;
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
    // The end of a header block. Interim replies and redirects that libcurl
    // follows are not the reply yet; a redirect followed here and a reply
    // whose body the call never reads end the transfer, before any of their
    // body is waited for.
    if (t->block_status < 200 || followed_by_libcurl(*t)) return size * n;
    t->headers_done = Clock::now();
    if (t->settings->redirects == HttpRedirects::redirect_statuses && is_followed_redirect(t->block_status) &&
        t->block_location) {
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
  const std::size_t len = size * n;
  const std::size_t cap = t->settings->body_cap;
  if (cap > 0 && t->body.size() + len > cap) {
    t->over_cap = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, len);
  return len;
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

// The phase limit covers sending and the reply's status and headers,
// redirects included; reading the body then gets the same limit again.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto since = t->headers_done.value_or(t->started);
  if (Clock::now() - since > t->settings->phase_limit) {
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

// One leg of a request: where it goes and what it carries. A redirect changes
// the leg, never the caller's request.
struct Leg {
  std::string url;
  std::string method;
  bool body = true;    // the request's body or form goes along
  bool bearer = true;  // the token goes along
};

void set_limits(CURL* e, const HttpSettings& s, Transfer& t) {
  if (s.connect_limit.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_limit.count()));
  if (s.whole_limit.count() > 0) {
    // Later legs get what the earlier ones left; libcurl's own timer also
    // catches a stall between progress calls.
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(s.whole_limit.count() - spent)));
  }
  if (s.phase_limit.count() > 0) {
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  }
  if (s.low_speed_bytes > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(s.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.low_speed_time.count()));
  }
  // A declared length over the cap is refused before any of the body arrives.
  if (s.body_cap > 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.body_cap));
}

void set_redirects(CURL* e, const HttpSettings& s) {
  if (s.redirects == HttpRedirects::every_3xx) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    // Followed in send, leg by leg, so that only the redirect statuses are.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
}

}  // namespace

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }
  bool set_up() {
    share = curl_share_init();
    return share && curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  }
};

bool is_http_url(const std::string& url) {
  if (!header_value_ok(url)) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  // Only absolute URLs with a host: libcurl never guesses a scheme for
  // something like "localhost:8787".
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

HttpClient::HttpClient(HttpSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<const HttpClient>, HttpFault> HttpClient::make(HttpSettings settings) {
  if (!global_ready()) return fault(HttpFault::Stage::start, "cannot start the HTTP client");
  auto shared = std::make_unique<Shared>();
  if (!shared->set_up()) return fault(HttpFault::Stage::start, "cannot set up the HTTP connection share");
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(settings), std::move(shared)));
}

namespace {

// Sends one leg and reads its reply into t; the libcurl result code, or none
// when no transfer could be started.
std::optional<CURLcode> perform(CURLSH* share, const HttpRequest& request, const Leg& leg, Transfer& t,
                                char (&errbuf)[CURL_ERROR_SIZE]) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::nullopt;
  CURL* e = easy.get();
  const HttpSettings& settings = *t.settings;

  curl_easy_setopt(e, CURLOPT_URL, leg.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  set_redirects(e, settings);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  set_limits(e, settings, t);
  if (!settings.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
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

// The fault of a leg that ended with rc at the given stage.
HttpFault leg_fault(HttpFault::Stage stage, const Transfer& t, CURLcode rc, const char* errbuf) {
  HttpFault f{stage, errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
  // The transport's own timer stops libcurl through its progress callback,
  // which libcurl describes as an aborted callback.
  if (t.timed_out) f.detail = "operation timed out";
  f.timed_out = t.timed_out || rc == CURLE_OPERATION_TIMEDOUT;
  f.over_cap = t.over_cap || rc == CURLE_FILESIZE_EXCEEDED;
  return f;
}

}  // namespace

std::expected<HttpReply, HttpFault> HttpClient::send(const HttpRequest& request) const {
  using Stage = HttpFault::Stage;
  if (auto refused = refusal(request)) return fault(Stage::build, std::move(*refused));

  const std::string origin = origin_of(request.url);
  const auto started = Clock::now();
  Leg leg{request.url, request.method};
  for (long redirects = 0;; ++redirects) {
    Transfer t;
    t.settings = &settings_;
    t.request = &request;
    t.started = started;
    char errbuf[CURL_ERROR_SIZE] = {};
    const auto rc = perform(shared_->share, request, leg, t, errbuf);
    if (!rc) return fault(Stage::start, "cannot start a transfer");
    if (t.redirect) {
      if (redirects == settings_.max_redirects)
        return fault(Stage::send, fmt::format("Maximum ({}) redirects followed", settings_.max_redirects));
      auto next = resolve_location(leg.url, *t.block_location);
      if (!next) return fault(Stage::send, fmt::format("redirect to an unsupported URL: {}", *t.block_location));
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
    if (*rc != CURLE_OK && !t.headers_done) return std::unexpected(leg_fault(Stage::send, t, *rc, errbuf));

    HttpReply reply;
    reply.status = t.block_status;
    if (!t.stopped) {
      reply.body = std::move(t.body);
      if (*rc != CURLE_OK) reply.body_fault = leg_fault(Stage::read_body, t, *rc, errbuf);
    }
    return reply;
  }
}

}  // namespace platform
