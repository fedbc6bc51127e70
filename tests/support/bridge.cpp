/*
 * Runs the bridge program as a child process and talks to it over loopback HTTP. The constructor
 * learns the port and the token from the first two lines the program prints, and the requests
 * depend on both. Commands go through invoke, which builds on post, and the destructor stops the
 * process.
 */
#include "support/bridge.hpp"

#include <stdexcept>

#include <httplib.h>

#include "support/helper_process.hpp"

namespace testing_support {

Bridge::Bridge(std::vector<std::string> extra_args) {
#ifndef MORAVEND_UIBRIDGE
  throw std::runtime_error("the bridge program was not built");
#else
  // Port 0 lets the system pick a free port, so the real one must be read from the output.
  std::vector<std::string> args = {MORAVEND_UIBRIDGE, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto started = start_helper(args, 2);
  pid_ = started.pid;
  const std::string& listening = started.lines[0];
  const std::string& token = started.lines[1];
  // The port follows the last colon, so earlier colons in the address do no harm.
  auto colon = listening.rfind(':');
  if (!listening.starts_with("listening on ") || colon == std::string::npos || !token.starts_with("token ")) {
    // A constructor that throws gets no destructor call, so the process has to be stopped here.
    stop_helper(pid_);
    throw std::runtime_error("the bridge did not start: " + listening);
  }
  port_ = std::stoi(listening.substr(colon + 1));
  base_ = "http://127.0.0.1:" + std::to_string(port_);
  token_ = token.substr(6);
#endif
}

Bridge::~Bridge() { stop_helper(pid_); }

namespace {

// An empty token leaves the header out altogether, which lets a test ask without one.
httplib::Headers token_header(std::string_view token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("x-bridge-token", std::string(token));
  return headers;
}

}  // namespace

std::pair<int, std::string> Bridge::get(std::string_view path, std::string_view token) const {
  httplib::Client c(base_);
  c.set_read_timeout(60);
  auto r = c.Get(std::string(path), token_header(token));
  if (!r) throw std::runtime_error("the bridge did not answer");
  return {r->status, r->body};
}

std::pair<int, std::string> Bridge::post(std::string_view path, std::string_view body, std::string_view token) const {
  httplib::Client c(base_);
  c.set_read_timeout(60);
  auto r = c.Post(std::string(path), token_header(token), std::string(body), "application/json");
  if (!r) throw std::runtime_error("the bridge did not answer");
  return {r->status, r->body};
}

json::Value Bridge::invoke(std::string_view name, const json::Value& args) const {
  auto [status, body] = post("/_bridge/invoke", json::compact(json::Value{{"name", name}, {"args", args}}), token_);
  // A command that fails still answers 200 with an "err" member, so it is returned and not thrown.
  if (status != 200) throw std::runtime_error("bridge refused the call: " + std::to_string(status) + " " + body);
  auto v = json::parse_value(body);
  if (!v) throw std::runtime_error("bridge reply is not JSON: " + body);
  return *v;
}

}  // namespace testing_support
