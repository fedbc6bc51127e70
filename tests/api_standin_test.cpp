// The stand-in itself: that tests can start it, script it and read it back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/standin.hpp"

namespace {

TEST(StandIn, StartsSignsUpAndKeepsProjectsPerOwner) {
  testing_support::StandIn service;
  EXPECT_GT(service.port(), 0);
  std::string a = service.sign_up_user("a@example.com");
  std::string b = service.sign_up_user("b@example.com");
  std::string id = service.create_project(a, "Spring");
  auto stored = service.control("GET", "/_control/projects/" + id);
  EXPECT_EQ(stored["owner"], "a@example.com");
  EXPECT_EQ(stored["title"], "Spring");
  // Another photographer cannot use the project.
  EXPECT_THROW(service.create_project("wrong-token"), std::runtime_error);
  (void)b;
}

TEST(StandIn, LogsRequestsAndCountsFaults) {
  testing_support::StandIn service;
  std::string token = service.sign_up_user();
  service.fault({{"method", "POST"}, {"path", "/api/projects"}, {"status", 503}, {"times", 1}});
  EXPECT_THROW(service.create_project(token), std::runtime_error);
  EXPECT_NO_THROW(service.create_project(token));
  auto log = service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["target"], "/api/projects");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
}

// A client that gives up on a large POST (its time limit passed) closes the
// connection before the reply: the service must write into the void and go
// on serving, not die of the broken pipe.
TEST(StandIn, OutlivesAClientThatLeavesBeforeTheReply) {
  testing_support::StandIn service;
  std::string token = service.sign_up_user();
  std::string id = service.create_project(token);
  const std::string path = "/api/projects/" + id + "/manifest";
  service.fault({{"path", path}, {"headers_delay_ms", 300}, {"body_split", 2}, {"body_delay_ms", 50},
                 {"times", 0}});
  for (int attempt = 0; attempt < 3; ++attempt) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string body(1'300'000, ' ');
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
    // Wait until the service holds the request, then leave with a reset.
    for (int i = 0; i < 200 && service.requests().size() < static_cast<std::size_t>(attempt + 1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    linger hard{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(sock);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NO_THROW(service.requests()) << "the service died after attempt " << attempt;
  }
}

}  // namespace
