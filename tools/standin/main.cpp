// moravend-standin: the online service's stand-in for tests and local runs.
//   moravend-standin [--host H] [--port P] [--tls-cert F --tls-key K] [--allow-origin O]...
// Port 0 picks a free port. The first line on standard output is always
// "listening on HOST:PORT", so a starting test can read where to connect.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exclusive_port.hpp"
#include "service.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: moravend-standin [--host H] [--port P] [--tls-cert FILE --tls-key FILE] [--allow-origin ORIGIN]...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that gives up (a time limit, a closed program) leaves the reply
  // to be written to a closed socket; that must fail the one write, not end the
  // whole service without a word.
  std::signal(SIGPIPE, SIG_IGN);
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string cert, key;
  std::vector<std::string> origins;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--host")
      host = value;
    else if (arg == "--port")
      port = std::atoi(value.c_str());
    else if (arg == "--tls-cert")
      cert = value;
    else if (arg == "--tls-key")
      key = value;
    else if (arg == "--allow-origin")
      origins.push_back(value);
    else
      return usage();
  }
  if (cert.empty() != key.empty()) return usage();

  std::unique_ptr<httplib::Server> server;
  if (!cert.empty())
    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  else
    server = std::make_unique<httplib::Server>();
  if (!server->is_valid()) {
    std::fputs("moravend-standin: cannot load the TLS certificate or key\n", stderr);
    return 1;
  }
  standin::take_port_alone(*server);
  // Enough workers that slow scripted replies never starve six upload lanes.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };

  standin::Service service(origins);
  auto handler = [&service](const httplib::Request& req, httplib::Response& res) { service.handle(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);

  int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "moravend-standin: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::printf("listening on %s:%d\n", host.c_str(), bound);
  std::fflush(stdout);
  return server->listen_after_bind() ? 0 : 1;
}
