// The test bridge for tests: starts the built moravend-bridge program on a free
// loopback port, reads its port and token, and stops it when the object dies.
//
//   testing_support::Bridge bridge;
//   auto reply = bridge.invoke("auth_restore", json::Value::object());  // {"ok":...} or {"err":...}
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace testing_support {

class Bridge {
 public:
  explicit Bridge(std::vector<std::string> extra_args = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  int port() const { return port_; }
  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

  // POST /invoke/NAME with the token; the HTTP status and the reply body.
  std::pair<int, std::string> invoke_raw(std::string_view name, std::string_view body, std::string_view token) const;
  // The reply's JSON for a call with the right token.
  json::Value invoke(std::string_view name, const json::Value& args) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_;
  std::string token_;
};

}  // namespace testing_support
