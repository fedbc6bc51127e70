// What clients do to a project outside the photographer's programs, so that
// every stage of a shoot can be reached in tests:
//   POST /_control/projects/{id}/claim {claimed_count?=1}: clients opened the link
//   POST /_control/projects/{id}/expire: the previews are purged and the time to choose is over
//   POST /_control/projects/{id}/share {email}: the project is listed for that account too (not as owner)
#include <chrono>
#include <ctime>

#include "service.hpp"

namespace standin {
namespace {

std::string rfc3339(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

constexpr int kSelectionDays = 30;

}  // namespace

void Service::add_retention(const Project& p, json::Value& detail) {
  using namespace std::chrono;
  auto expires = p.expired ? system_clock::now() - hours(1) : system_clock::now() + hours(24 * kSelectionDays);
  detail["retention"] = {{"selection_expires_at", rfc3339(expires)}};
  if (!p.expired || !detail["photos"].is_array()) return;
  for (auto& photo : detail["photos"])
    if (photo.is_object()) photo["preview_purged_at"] = rfc3339(expires);
}

bool Service::client_side_routes(const httplib::Request& req, httplib::Response& res,
                                 const std::vector<std::string>& seg) {
  if (req.method != "POST" || seg.size() != 4 || seg[0] != "_control" || seg[1] != "projects") return false;
  const std::string& what = seg[3];
  if (what != "claim" && what != "expire" && what != "share") return false;
  auto it = projects_.find(seg[2]);
  if (it == projects_.end()) {
    reply_message(res, 404, "Project not found");
    return true;
  }
  Project& p = it->second;
  auto body = req.body.empty() ? std::optional<json::Value>(json::Value::object()) : std::optional<json::Value>();
  if (!body) {
    auto v = json::parse_value(req.body);
    if (v && v->is_object()) body = *v;
  }
  if (!body) {
    reply_message(res, 400, "control bodies are JSON objects");
    return true;
  }
  const json::Value& b = *body;
  if (what == "claim") {
    p.claimed_count = b.contains("claimed_count") && b["claimed_count"].is_number_unsigned()
                          ? b["claimed_count"].get<std::uint32_t>()
                          : p.claimed_count + 1;
    reply_json(res, 200, {{"claimed_count", p.claimed_count}});
  } else if (what == "expire") {
    p.expired = true;
    reply_json(res, 200, {{"expired", true}});
  } else {
    if (!b.contains("email") || !b["email"].is_string()) {
      reply_message(res, 400, "email is required");
      return true;
    }
    p.shared_with.insert(b["email"].get<std::string>());
    reply_json(res, 200, {{"shared_with", b["email"]}});
  }
  return true;
}

}  // namespace standin
