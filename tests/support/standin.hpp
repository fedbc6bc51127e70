// The stand-in service for tests: starts the built moravend-standin program on
// a free loopback port and stops it when the object dies. The control API
// (tools/standin/README.md) plays the client's side and scripts faults.
//
//   testing_support::StandIn service;
//   std::string token = service.sign_up_user();
//   auto r = api::list_projects(service.base(), token);
//   service.fault({{"path", "/api/projects"}, {"status", 503}});
//
// The helpers throw std::runtime_error when the stand-in cannot be reached or
// refuses a control call, which fails the test that used them.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace testing_support {

class StandIn {
 public:
  // extra_args go to the program, e.g. {"--tls-cert", cert, "--tls-key", key}.
  explicit StandIn(std::vector<std::string> extra_args = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" ("https://..." when started with a certificate).
  const std::string& base() const { return base_; }

  // One control call; the reply's JSON (null for an empty body).
  json::Value control(std::string_view method, std::string_view path, const json::Value& body = nullptr) const;
  // The raw bytes of a control GET (stored packs and delivered photos).
  std::string control_bytes(std::string_view path) const;

  // Creates a verified account and returns a bearer token for it.
  std::string sign_up_user(std::string_view email = "photographer@example.com",
                           std::string_view password = "password-123", std::string_view name = "Photographer") const;
  // Creates a project owned by the token's account; returns its id.
  std::string create_project(std::string_view token, std::string_view title = "Wedding") const;

  // Adds one scripted fault (see the README for its members); clears them all.
  void fault(const json::Value& rule) const;
  void clear_faults() const;
  // The log of service requests (method, target, path, headers, body_bytes, ...).
  json::Value requests() const;
  void clear_requests() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_;
};

}  // namespace testing_support
