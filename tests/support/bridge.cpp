#include "support/bridge.hpp"

#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

namespace testing_support {
namespace {

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

Bridge::Bridge(std::vector<std::string> extra_args) {
#ifndef MORAVEND_BRIDGE
  throw std::runtime_error("the bridge program was not built");
#else
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {MORAVEND_BRIDGE, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string listening = read_line(fds[0]);
  std::string token = read_line(fds[0]);
  ::close(fds[0]);
  auto colon = listening.rfind(':');
  if (!listening.starts_with("listening on ") || colon == std::string::npos || !token.starts_with("token ")) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the bridge did not start: " + listening);
  }
  port_ = std::stoi(listening.substr(colon + 1));
  base_ = "http://127.0.0.1:" + std::to_string(port_);
  token_ = token.substr(6);
#endif
}

Bridge::~Bridge() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::pair<int, std::string> Bridge::invoke_raw(std::string_view name, std::string_view body,
                                               std::string_view token) const {
  httplib::Client c(base_);
  c.set_read_timeout(60);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("x-bridge-token", std::string(token));
  auto r = c.Post("/invoke/" + std::string(name), headers, std::string(body), "application/json");
  if (!r) throw std::runtime_error("the bridge did not answer");
  return {r->status, r->body};
}

json::Value Bridge::invoke(std::string_view name, const json::Value& args) const {
  auto [status, body] = invoke_raw(name, json::compact(args), token_);
  if (status != 200) throw std::runtime_error("bridge refused the call: " + std::to_string(status) + " " + body);
  auto v = json::parse_value(body);
  if (!v) throw std::runtime_error("bridge reply is not JSON: " + body);
  return *v;
}

}  // namespace testing_support
