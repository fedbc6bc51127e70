#include "support/standin.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <httplib.h>

#include "support/helper_process.hpp"

namespace testing_support {
namespace {

httplib::Client make_client(const std::string& base) {
  httplib::Client c(base);
  // The stand-in may run with a certificate made for the test.
  c.enable_server_certificate_verification(false);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return c;
}

// Returns the body only for a status from 200 to 299; a 302 or 404 throws, with the reply's body
// in the message to explain it.
std::string checked(const httplib::Result& r, std::string_view what) {
  if (!r) throw std::runtime_error(std::string(what) + ": the stand-in did not answer");
  if (r->status < 200 || r->status > 299)
    throw std::runtime_error(std::string(what) + ": HTTP " + std::to_string(r->status) + " " + r->body);
  return r->body;
}

}  // namespace

StandIn::StandIn(std::vector<std::string> extra_args) {
#ifndef MORAVEND_STANDIN
  throw std::runtime_error("the stand-in program was not built");
#else
  std::vector<std::string> args = {MORAVEND_STANDIN, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Port 0 lets the system pick a free port, so tests running side by side don't collide; the one
  // printed line tells which it was.
  auto started = start_helper(args, 1);
  pid_ = started.pid;
  const std::string& line = started.lines[0];
  auto colon = line.rfind(':');
  // The line is empty or cut short when the program ended early. The process must be stopped here,
  // because the destructor doesn't run for a constructor that throws.
  if (!line.starts_with("listening on ") || colon == std::string::npos) {
    stop_helper(pid_);
    throw std::runtime_error("the stand-in did not start: " + line);
  }
  port_ = std::stoi(line.substr(colon + 1));
  bool tls = false;
  // The flag must be an argument of its own: "--tls-cert=file" would leave the base at http.
  for (const auto& a : extra_args) tls = tls || a == "--tls-cert";
  base_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
#endif
}

StandIn::~StandIn() { stop_helper(pid_); }

json::Value StandIn::control(std::string_view method, std::string_view path, const json::Value& body) const {
  auto cli = make_client(base_);
  std::string p(path);
  std::string b = body.is_null() ? std::string() : body.dump();
  // Any method other than GET, DELETE and PUT is sent as POST; GET and DELETE drop the body.
  httplib::Result r = method == "GET"      ? cli.Get(p)
                      : method == "DELETE" ? cli.Delete(p)
                      : method == "PUT"    ? cli.Put(p, b, "application/json")
                                           : cli.Post(p, b, "application/json");
  std::string text = checked(r, std::string(method) + " " + p);
  if (text.empty()) return nullptr;
  auto v = json::parse_value(text);
  if (!v) throw std::runtime_error("the stand-in answered no JSON: " + v.error());
  return *v;
}

std::string StandIn::control_bytes(std::string_view path) const {
  auto cli = make_client(base_);
  return checked(cli.Get(std::string(path)), path);
}

std::string StandIn::sign_up_user(std::string_view email, std::string_view password, std::string_view name) const {
  auto reply =
      control("POST", "/_control/accounts",
              {{"email", std::string(email)}, {"password", std::string(password)}, {"name", std::string(name)}});
  return reply.at("token").get<std::string>();
}

std::string StandIn::create_project(std::string_view token, std::string_view title) const {
  // Goes past control() because this request needs the account's bearer token in a header.
  auto cli = make_client(base_);
  httplib::Headers headers = {{"authorization", "Bearer " + std::string(token)}};
  json::Value body = {{"title", std::string(title)},
                      {"photographer", "Photographer"},
                      {"event_title", nullptr},
                      {"photo_count", 0},
                      {"shot_on", nullptr}};
  std::string text = checked(cli.Post("/api/projects", headers, body.dump(), "application/json"), "create project");
  auto v = json::parse_value(text);
  if (!v) throw std::runtime_error("create project: " + v.error());
  return v->at("project_id").get<std::string>();
}

void StandIn::fault(const json::Value& rule) const { control("POST", "/_control/faults", rule); }
void StandIn::clear_faults() const { control("DELETE", "/_control/faults"); }
json::Value StandIn::requests() const { return control("GET", "/_control/requests"); }
void StandIn::clear_requests() const { control("DELETE", "/_control/requests"); }

}  // namespace testing_support
