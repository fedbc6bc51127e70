// The client's own rules: redirects, certificates and use from many threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include "api/http.hpp"
#include "api/service_for_test.hpp"

namespace {

using testing_support::ServiceTest;

using ClientRules = ServiceTest;

// Runs one call against a listener that answers 200 to a single request and
// returns the names of the request's header lines in the order they were sent
// (the stand-in's log cannot show the order).
std::vector<std::string> header_order_of(const std::function<void(const std::string& base)>& call) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the system picks a free one; getsockname then writes the
  // chosen port back into addr, from which the base URL is built further down.
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // Listening starts before the thread does, so a connection that arrives ahead of accept waits in
  // the queue instead of being refused.
  EXPECT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string head;
  std::thread server([&] {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    std::string data;
    char buf[4096];
    std::size_t need = std::string::npos;
    // Reading goes on until the head and the whole body are in. While need is npos the blank line
    // that ends the head has not been seen; after that, need is the full length of the request.
    // Closing the socket with bytes still unread could reset the connection and lose the reply.
    while (need == std::string::npos || data.size() < need) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      auto end = data.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        // The head is cut before the blank line, so its last header line carries no trailing line
        // break, which the splitting below relies on.
        head = data.substr(0, end);
        std::smatch m;
        std::size_t body =
            std::regex_search(head, m, std::regex("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)")) ? std::stoul(m[1].str()) : 0;
        // With the head ending at offset 200 and a Content-Length of 50, need is 200 + 4 + 50 =
        // 254, the 4 being the blank line's bytes. A request without that header counts as having
        // no body.
        need = end + 4 + body;
      }
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::write(c, reply.data(), reply.size());
    ::close(c);
  });
  // The call has to connect once, since the join below waits for the thread that sits in accept.
  call("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  // The join comes before head is read: the thread writes it without a lock.
  server.join();
  ::close(listener);
  std::vector<std::string> names;
  // The first line break ends the request line, so that line is left out. From "PUT /x HTTP/1.1",
  // "Host: a" and "x-width: 1" the result is Host and x-width. An empty head gives an empty list.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    names.push_back(line.substr(0, line.find(':')));
    at = next;
  }
  return names;
}

// The names that the call itself sets, in the order sent.
std::vector<std::string> own_headers(const std::vector<std::string>& names) {
  // The comparison minds upper and lower case, so a name spelled "Content-Type" is dropped along
  // with Host and the like.
  std::vector<std::string> own;
  for (const auto& n : names)
    if (n == "Authorization" || n.starts_with("x-") || n == "content-type") own.push_back(n);
  return own;
}

// Each upload runs against its own one-shot listener. The lists are compared whole, so a missing,
// added or moved header fails as well as a swapped one.
TEST_F(ClientRules, UploadHeadersGoInTheirFixedOrder) {
  auto client = limited_client;
  auto photo = file("p.jpg", testing_support::tiny_jpeg());
  auto photo_order = header_order_of([&](const std::string& base) {
    EXPECT_TRUE(api::upload_delivery(*client, base, "tok", "prj", "0001.jpg", "a.jpg", 6000, 4000, photo));
  });
  EXPECT_EQ(own_headers(photo_order),
            (std::vector<std::string>{"Authorization", "content-type", "x-original-filename", "x-width", "x-height"}));
  auto thumb_order = header_order_of([&](const std::string& base) {
    EXPECT_TRUE(api::upload_delivery_thumb(*client, base, "tok", "prj", "0001.jpg", photo));
  });
  EXPECT_EQ(own_headers(thumb_order), (std::vector<std::string>{"Authorization", "content-type", "x-variant"}));
  auto both_order = header_order_of([&](const std::string& base) {
    EXPECT_TRUE(api::upload_delivery_with_thumb(*client, base, "tok", "prj", "0001.jpg", "a.jpg", 1, 2, photo, photo));
  });
  // No content-type is expected here: the upload sets none on the request, and each form part
  // states its own type.
  EXPECT_EQ(own_headers(both_order),
            (std::vector<std::string>{"Authorization", "x-original-filename", "x-width", "x-height"}));
}

TEST_F(ClientRules, BearerTokenDoesNotFollowARedirectToAnotherHost) {
  testing_support::StandIn other;
  std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/api/projects";
  service.fault({{"path", "/api/projects"}, {"status", 302}, {"body", ""}, {"location", elsewhere}});
  auto r = api::list_projects(service.base(), token);
  EXPECT_EQ(r.error(), api::kLoginRequired);  // the other host saw no token
  auto seen = other.requests();
  // One request at the second service proves that the redirect was followed, so the missing token
  // is not just the result of a call that never arrived.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0]["headers"].contains("authorization")) << seen.dump();

  // On the same host the token goes along.
  service.fault({{"path", "/api/projects"}, {"status", 307}, {"body", ""}, {"location", "/api/projects/" + project}});
  auto detail = api::list_projects(service.base(), token);
  EXPECT_FALSE(detail);  // the detail is no project list, but it was allowed
  auto log = service.requests();
  EXPECT_EQ(log.back()["target"], "/api/projects/" + project);
  EXPECT_EQ(log.back()["headers"]["authorization"], "Bearer " + token);
}

// The first fault redirects the path to itself for as long as it stands, so only the client's own
// limit can end the loop.
TEST_F(ClientRules, RedirectsEndAfterTenAndOnlyToHttp) {
  service.fault(
      {{"path", "/api/projects"}, {"status", 302}, {"body", ""}, {"location", "/api/projects"}, {"times", 0}});
  auto loop = api::list_projects(service.base(), token);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("一覧取得失敗: error sending request")) << loop.error();
  // Eleven is the first request plus the ten redirects that client_using allows.
  EXPECT_EQ(service.requests().size(), 11u);
  // The endless redirect has to go first, or it could answer in place of the next fault.
  service.clear_faults();
  service.fault({{"path", "/api/projects"}, {"status", 302}, {"body", ""}, {"location", "file:///etc/passwd"}});
  auto file = api::list_projects(service.base(), token);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("一覧取得失敗: error sending request")) << file.error();
}

// Only the redirect statuses are followed; any other 3xx with a Location is a
// reply like any other and meets the status check.
TEST_F(ClientRules, OnlyRedirectStatusesAreFollowed) {
  // The redirect leads from the terms to the project's detail, so a followed reply can be told by
  // its project_id and by the second target in the log.
  const std::string terms = "/api/projects/" + project + "/terms";
  const std::string detail = "/api/projects/" + project;
  struct Row {
    int status;
    std::string error;  // empty: followed to the detail
  };
  const Row rows[] = {
      {300, "条件取得に失敗: HTTP 300 Multiple Choices"},
      {304, "条件取得に失敗: HTTP 304 Not Modified"},
      {305, "条件取得に失敗: HTTP 305 Use Proxy"},
      {306, "条件取得に失敗: HTTP 306 <unknown status code>"},
      {301, ""},
      {302, ""},
      {303, ""},
      {307, ""},
      {308, ""},
  };
  for (const auto& row : rows) {
    // Emptying the log for each row lets the sizes below count that row's requests alone: two when
    // followed, one when not.
    service.clear_requests();
    service.fault({{"path", terms}, {"status", row.status}, {"body", ""}, {"location", detail}});
    auto r = api::get_project_terms(service.base(), token, project);
    auto log = service.requests();
    if (row.error.empty()) {
      ASSERT_TRUE(r) << row.status << ": " << r.error();
      EXPECT_EQ((*r)["project_id"], project) << row.status;
      ASSERT_EQ(log.size(), 2u) << row.status;
      EXPECT_EQ(log[1]["target"], detail);
    } else {
      ASSERT_FALSE(r) << row.status << " was followed";
      EXPECT_EQ(r.error(), row.error);
      EXPECT_EQ(log.size(), 1u) << row.status;
    }
    service.clear_faults();
  }
}

// Values go into paths unescaped; one that cannot stand in a URL is named,
// rather than the API base, and nothing is sent.
TEST_F(ClientRules, PathValueThatCannotStandInAUrlIsNamed) {
  auto client = limited_client;
  auto photo = file("p.jpg", testing_support::tiny_jpeg());
  struct Row {
    std::string name;
    std::function<std::optional<std::string>()> run;
    std::string error;
  };
  // The calls return different result types; this brings them down to the error text, or nothing
  // on success, so that one table can hold them all.
  const auto error_of = [](const auto& r) { return r ? std::nullopt : std::optional<std::string>(r.error()); };
  const std::string base = service.base();
  // Only the piece between two slashes is named: the key "d/00 01.jpg" is reported as "00 01.jpg".
  // In the last row the base itself is already invalid, so the general text appears and no path
  // value is blamed.
  const Row rows[] = {
      {"project id", [&] { return error_of(api::get_project_detail(base, token, "my project")); },
       "error building request: the path value \"my project\" cannot stand in a URL"},
      {"pack name", [&] { return error_of(api::upload_pack(base, token, project, "p 1.pack", photo)); },
       "パックアップロード失敗(p 1.pack): error building request: the path value \"p 1.pack\" cannot stand in a URL"},
      {"file key", [&] { return error_of(api::fetch_file(*client, base, token, project, "d/00 01.jpg")); },
       "error building request: the path value \"00 01.jpg\" cannot stand in a URL"},
      {"project id with a tab", [&] { return error_of(api::list_deliveries(base, token, "a\tb")); },
       "error building request: the path value \"a\tb\" cannot stand in a URL"},
      {"a base that is not a URL",
       [&] { return error_of(api::get_project_detail("http://127.0.0.1:1/a b", token, project)); },
       "error building request: not an absolute http or https URL"},
  };
  service.clear_requests();
  for (const auto& row : rows) EXPECT_EQ(row.run(), row.error) << row.name;
  // The URL is checked before the transport is called, so the service must have seen nothing.
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(ClientRules, SelfSignedCertificateIsRefused) {
  // The certificate is made afresh for each run and signed with its own key, so no certificate
  // store can vouch for it. The openssl program must be installed.
  auto cert = dir / "cert.pem", key = dir / "key.pem";
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  testing_support::StandIn tls({"--tls-cert", cert.string(), "--tls-key", key.string()});
  std::string tls_token = tls.sign_up_user();
  auto r = api::list_projects(tls.base(), tls_token);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("一覧取得失敗: error sending request: ")) << r.error();
  // The error text may reach a user or a log, so the token must not be part of it.
  EXPECT_EQ(r.error().find(tls_token), std::string::npos);
  // The handshake fails before a request goes out, so neither path nor token reaches the service.
  EXPECT_EQ(tls.requests().size(), 0u);
}

TEST_F(ClientRules, SixThreadsUploadThroughOneClientAtOnce) {
  auto client = limited_client;
  // Each upload is held long enough that the six overlap on the service.
  service.fault({{"method", "PUT"},
                 {"path", "/api/projects/" + project + "/delivery/"},
                 {"match", "prefix"},
                 {"headers_delay_ms", 300},
                 {"times", 0}});
  // The upload counters start from nothing, so that the totals checked at the end belong to these
  // threads.
  service.control("DELETE", "/_control/uploads");
  for (int n = 1; n <= 12; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d.jpg", n);
    file(key, testing_support::tiny_jpeg(4, 3, static_cast<char>('a' + n)));
  }
  // The vector gets its full size up front and each thread writes only its own element, so no lock
  // is needed and nothing is reallocated under a running thread.
  std::vector<std::string> errors(6);
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < 6; ++lane) {
    // The lane number is copied because the loop goes on changing it; the rest is taken by
    // reference and outlives the threads, which are joined below.
    lanes.emplace_back([&, lane] {
      for (int round = 0; round < 2; ++round) {
        // Lane 0 takes photos 1 and 2, lane 5 takes 11 and 12, so the lanes cover all twelve
        // without sharing a key.
        int n = lane * 2 + round + 1;
        char key[16];
        std::snprintf(key, sizeof key, "%04d.jpg", n);
        auto photo = dir / key;
        auto r = api::upload_delivery(*client, service.base(), token, project, key, key, 4, 3, photo);
        if (!r) errors[lane] = r.error();
      }
    });
  }
  // The errors may be read only after every thread has ended.
  for (auto& t : lanes) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto uploads = service.control("GET", "/_control/uploads");
  EXPECT_EQ(uploads["total"], 12);
  // A lane sends its two uploads one after the other, so six is the most that can overlap; a lower
  // figure would mean that the shared client makes threads wait for each other.
  EXPECT_EQ(uploads["max_in_flight"], 6);
  auto stored = service.control("GET", "/_control/projects/" + project)["deliveries"];
  EXPECT_EQ(stored.size(), 12u);
}

}  // namespace
