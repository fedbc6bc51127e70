// The client's own rules: redirects, certificates and use from many threads.
#include <cstdlib>
#include <thread>

#include "api/http.hpp"
#include "api/test_service.hpp"

namespace {

using api_test::ServiceTest;

using ClientRules = ServiceTest;

TEST_F(ClientRules, BearerTokenDoesNotFollowARedirectToAnotherHost) {
  testing_support::StandIn other;
  std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/api/projects";
  service.fault({{"path", "/api/projects"}, {"status", 302}, {"body", ""}, {"location", elsewhere}});
  auto r = api::list_projects(service.base(), token);
  EXPECT_EQ(r.error(), api::kLoginRequired);  // the other host saw no token
  auto seen = other.requests();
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

TEST_F(ClientRules, RedirectsEndAfterTenAndOnlyToHttp) {
  service.fault({{"path", "/api/projects"}, {"status", 302}, {"body", ""}, {"location", "/api/projects"}, {"times", 0}});
  auto loop = api::list_projects(service.base(), token);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("一覧取得失敗: error sending request")) << loop.error();
  EXPECT_EQ(service.requests().size(), 11u);
  service.clear_faults();
  service.fault({{"path", "/api/projects"}, {"status", 302}, {"body", ""}, {"location", "file:///etc/passwd"}});
  auto file = api::list_projects(service.base(), token);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("一覧取得失敗: error sending request")) << file.error();
}

TEST_F(ClientRules, SelfSignedCertificateIsRefused) {
  auto cert = dir / "cert.pem", key = dir / "key.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                    "subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" + cert.string() +
                    "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  testing_support::StandIn tls({"--tls-cert", cert.string(), "--tls-key", key.string()});
  std::string tls_token = tls.sign_up_user();
  auto r = api::list_projects(tls.base(), tls_token);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("一覧取得失敗: error sending request: ")) << r.error();
  EXPECT_EQ(r.error().find(tls_token), std::string::npos);
  EXPECT_EQ(tls.requests().size(), 0u);
}

TEST_F(ClientRules, SixThreadsUploadThroughOneClientAtOnce) {
  auto client = api::client().value();
  // Each upload is held long enough that the six overlap on the service.
  service.fault({{"method", "PUT"}, {"path", "/api/projects/" + project + "/delivery/"}, {"match", "prefix"},
                 {"headers_delay_ms", 300}, {"times", 0}});
  service.control("DELETE", "/_control/uploads");
  for (int n = 1; n <= 12; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d.jpg", n);
    file(key, api_test::tiny_jpeg(4, 3, static_cast<char>('a' + n)));
  }
  std::vector<std::string> errors(6);
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < 6; ++lane) {
    lanes.emplace_back([&, lane] {
      for (int round = 0; round < 2; ++round) {
        int n = lane * 2 + round + 1;
        char key[16];
        std::snprintf(key, sizeof key, "%04d.jpg", n);
        auto photo = dir / key;
        auto r = api::upload_delivery(*client, service.base(), token, project, key, key, 4, 3, photo);
        if (!r) errors[lane] = r.error();
      }
    });
  }
  for (auto& t : lanes) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto uploads = service.control("GET", "/_control/uploads");
  EXPECT_EQ(uploads["total"], 12);
  EXPECT_EQ(uploads["max_in_flight"], 6);
  auto stored = service.control("GET", "/_control/projects/" + project)["deliveries"];
  EXPECT_EQ(stored.size(), 12u);
}

}  // namespace
