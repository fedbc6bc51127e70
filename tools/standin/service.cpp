// Request dispatch: CORS, the request log, scripted faults, and the hand-over to
// the service or control routes.
#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "service.hpp"
#include "text/text.hpp"

namespace standin {
namespace {

// Five segments is the least a delivery path can have, the fifth being the key, as in
// /api/projects/prj_1/delivery/0001.jpg; the longer with-thumb form counts too.
bool is_delivery_upload(const httplib::Request& req, const std::vector<std::string>& seg) {
  return req.method == "PUT" && seg.size() >= 5 && seg[0] == "api" && seg[1] == "projects" && seg[3] == "delivery";
}

// Counts delivery uploads being handled, so tests can see how many lanes
// really upload at the same time.
class InFlight {
 public:
  // The lock covers just the update, so the object can live through a whole request, pauses
  // included. The caller must not hold mu here. With one upload running, a second makes now 2 and
  // raises max to 2.
  InFlight(std::mutex& mu, int& now, int& max, int& total, bool active) : mu_(mu), now_(now), active_(active) {
    if (!active_) return;
    std::lock_guard lock(mu_);
    ++now_;
    ++total;
    if (now_ > max) max = now_;
  }
  // Locks mu again, so every lock taken after construction must already be released when this
  // runs.
  ~InFlight() {
    if (!active_) return;
    std::lock_guard lock(mu_);
    --now_;
  }
  // A copy would subtract a second time for a single addition.
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::mutex& mu_;
  int& now_;
  bool active_;
};

// Blocks the worker thread, so call it with mu_ released. Zero or less returns at once.
void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void reply_json(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(json::compact(body), "application/json");
}

void reply_message(httplib::Response& res, int status, std::string_view message) {
  reply_json(res, status, json::Value{{"message", std::string(message)}});
}

// UTC to the whole second. The Z in the format is fixed text and holds true because gmtime_r fills
// tm in UTC.
std::string now_rfc3339() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Empty segments disappear: "/api//projects/" gives {"api", "projects"} and "/" gives an empty
// list, so callers test the size before indexing.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Service::new_token() {
  std::random_device rd;
  std::string out;
  // Zero padding keeps each part at eight digits, so the token has 64.
  for (int i = 0; i < 8; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

// One counter serves every prefix, so a number is not reused between kinds of id. It is unguarded
// here; the caller holds mu_.
std::string Service::new_id(std::string_view prefix) { return fmt::format("{}{}", prefix, next_number_++); }

bool Service::origin_allowed(const httplib::Request& req) const {
  if (!req.has_header("Origin")) return false;
  std::string origin = req.get_header_value("Origin");
  for (const auto& o : allowed_origins_)
    if (o == origin) return true;
  return false;
}

void Service::log_request(const httplib::Request& req) {
  json::Value headers = json::Value::object();
  for (const auto& [name, value] : req.headers) {
    // httplib puts these entries among the headers itself; the client did not send them.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    // Lower-case names let tests look a header up however the client spelled it. A repeated header
    // keeps its last value.
    headers[text::ascii_lower(name)] = text::lossy_utf8(value);
  }
  json::Value entry = {{"method", req.method},
                       {"target", text::lossy_utf8(req.target)},
                       {"path", text::lossy_utf8(req.path)},
                       {"headers", headers},
                       {"body_bytes", req.body.size()}};
  if (req.is_multipart_form_data()) {
    json::Value parts = json::Value::array();
    for (const auto& [name, file] : req.files) {
      parts.push_back({{"name", name},
                       {"filename", text::lossy_utf8(file.filename)},
                       {"content_type", file.content_type},
                       {"bytes", file.content.size()}});
    }
    entry["parts"] = parts;
  } else if (text::is_valid_utf8(req.body) && req.body.size() <= 65536 &&
             req.get_header_value("Content-Type").starts_with("application/json")) {
    entry["body"] = req.body;
  }
  requests_.push_back(std::move(entry));
}

// The first match in list order wins. With times 2, the first match leaves 1 and the second
// removes the fault; times 0 is never counted down.
std::optional<Fault> Service::take_fault(const httplib::Request& req) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->method != "*" && it->method != req.method) continue;
    bool match = it->prefix ? req.path.starts_with(it->path) : req.path == it->path;
    if (!match) continue;
    // Copied first, because erase would invalidate the entry.
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Preflights and control requests return before logging and faults, so a scripted fault cannot
// block the control API that clears it.
void Service::handle(const httplib::Request& req, httplib::Response& res) {
  auto seg = split_path(req.path);
  if (origin_allowed(req)) {
    res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    res.set_header("Vary", "Origin");
  }
  if (req.method == "OPTIONS") {
    if (origin_allowed(req)) {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers",
                     "authorization, content-type, x-original-filename, x-width, x-height, x-variant");
      res.set_header("Access-Control-Max-Age", "600");
    }
    res.status = 204;
    return;
  }
  if (!seg.empty() && seg[0] == "_control") {
    std::lock_guard lock(mu_);
    route_control(req, res, seg);
    return;
  }

  // Lives until handle returns. The delayed body is written after that, so body pauses do not
  // count as upload time.
  InFlight in_flight(mu_, uploads_in_flight_, max_uploads_in_flight_, uploads_total_, is_delivery_upload(req, seg));
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu_);
    log_request(req);
    fault = take_fault(req);
  }
  if (fault) sleep_ms(fault->headers_delay_ms);
  // A fault with a status replaces the route, which then changes no state. Without one the real
  // route runs, and its reply can still be delayed or cut.
  if (fault && fault->status) {
    res.status = *fault->status;
    res.set_content(fault->body, fault->content_type);
    if (fault->location) res.set_header("Location", *fault->location);
  } else {
    std::lock_guard lock(mu_);
    route_service(req, res, seg);
  }
  if (fault && (fault->body_delay_ms > 0 || fault->drop)) {
    std::string body = std::move(res.body);
    res.body.clear();
    std::string content_type = res.get_header_value("Content-Type");
    // set_content_provider adds the type itself; the old entry would send it twice.
    res.headers.erase("Content-Type");
    // Without body_split the cut falls at half, so 101 bytes split at 50.
    std::size_t split = std::min(fault->body_split.value_or(body.size() / 2), body.size());
    int delay = fault->body_delay_ms;
    bool drop = fault->drop;
    std::size_t size = body.size();
    // Called with a growing offset until size bytes are out. For 100 bytes split at 40, the first
    // call writes 40 and the second waits, then writes 60. With drop it returns false instead, so
    // the client gets 40 bytes of an announced 100. It runs after handle has returned, hence the
    // captures by value.
    res.set_content_provider(
        size, content_type,
        [body = std::move(body), split, delay, drop](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < split) return sink.write(body.data() + offset, split - offset);
          if (drop) return false;
          sleep_ms(delay);
          return sink.write(body.data() + offset, body.size() - offset);
        });
  }
}

}  // namespace standin
