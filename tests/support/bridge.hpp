// The web UI's test bridge for tests: starts the built moravend-uibridge
// program on a free loopback port, reads its port and token, and stops it when
// the object dies. It inherits the test's environment (its home and folders).
//
//   testing_support::Bridge bridge;
//   auto reply = bridge.invoke("auth_restore", json::Value::object());  // {"ok":...} or {"err":...}
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace testing_support {

class Bridge {
 public:
  // extra_args go to the program, e.g. {"--api", service.base()}.
  explicit Bridge(std::vector<std::string> extra_args = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the origin of the pages it serves.
  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

  // One request to the bridge as its own page makes it, with the token header
  // when token is not empty; the HTTP status and the reply body.
  std::pair<int, std::string> get(std::string_view path, std::string_view token) const;
  std::pair<int, std::string> post(std::string_view path, std::string_view body, std::string_view token) const;
  // The reply's JSON for POST /_bridge/invoke {name, args} with the right token.
  json::Value invoke(std::string_view name, const json::Value& args) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_;
  std::string token_;
};

}  // namespace testing_support
