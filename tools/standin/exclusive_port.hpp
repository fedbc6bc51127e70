// The loopback servers that tests start (the stand-in service, the test
// bridge) take their port alone. cpp-httplib's default socket options let a
// second server bind a port another one already listens on (SO_REUSEPORT), so
// two peers of tests running side by side could share a port and each answer
// part of the other's requests. With SO_REUSEADDR alone the second bind fails,
// and the test that started it picks another port.
#pragma once

#include <sys/socket.h>

#include <httplib.h>

namespace standin {

inline void take_port_alone(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

}  // namespace standin
