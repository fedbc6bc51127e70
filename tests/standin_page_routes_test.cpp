// The stand-in's routes for the web page's own requests (device-code sign-in,
// password reset) and the client-side project controls: the replies that the
// page and the browser tests rely on.
#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/standin.hpp"

namespace {

struct Reply {
  int status = 0;
  json::Value body;
};

// Sends one request over a fresh client, so nothing carries over between calls and the token alone
// says who is asking. Any method other than "GET" goes out as a POST, and a null body is then
// posted as empty text. A GET ignores the body.
Reply send(const testing_support::StandIn& s, const std::string& method, const std::string& path,
           const json::Value& body = nullptr, const std::string& token = "") {
  httplib::Client client(s.base());
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto r = method == "GET"
               ? client.Get(path, headers)
               : client.Post(path, headers, body.is_null() ? std::string() : json::compact(body), "application/json");
  // Only a missing HTTP answer throws. Statuses such as 400 come back in the Reply, because the
  // tests check refusals too.
  if (!r) throw std::runtime_error("no reply from the stand-in for " + path);
  auto parsed = json::parse_value(r->body);
  return {r->status, parsed ? *parsed : json::Value()};
}

// Polls once and at once, without waiting out the code's interval. The grant can be replaced to
// see a wrong one refused.
Reply poll(const testing_support::StandIn& s, const std::string& device_code,
           const std::string& grant = "urn:ietf:params:oauth:grant-type:device_code") {
  return send(s, "POST", "/api/auth/device/token",
              {{"grant_type", grant}, {"device_code", device_code}, {"client_id", "moravend-desktop"}});
}

// Throws on any status but 200, so callers can read the fields of the code without checking first.
json::Value new_code(const testing_support::StandIn& s) {
  Reply r = send(s, "POST", "/api/auth/device/code", {{"client_id", "moravend-desktop"}});
  if (r.status != 200) throw std::runtime_error("no device code");
  return r.body;
}

TEST(StandInDeviceSignIn, IssuesEightLetterCodesToTheDesktopClientOnly) {
  testing_support::StandIn service;
  json::Value code = new_code(service);
  std::string user_code = code["user_code"];
  EXPECT_EQ(user_code.size(), 8u);
  EXPECT_EQ(user_code.find_first_not_of("BCDFGHJKLMNPQRSTVWXZ"), std::string::npos);
  EXPECT_EQ(code["interval"], 5);
  EXPECT_EQ(code["expires_in"], 600);
  Reply other = send(service, "POST", "/api/auth/device/code", {{"client_id", "someone-else"}});
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body["error"], "invalid_client");
  EXPECT_FALSE(other.body["error_description"].get<std::string>().empty());
  service.control("POST", "/_control/device", {{"interval", 1}, {"expires_in", 30}});
  EXPECT_EQ(new_code(service)["interval"], 1);
}

TEST(StandInDeviceSignIn, AnswersEachOutcomeWithItsCode) {
  testing_support::StandIn service;
  struct Case {
    const char* label;
    json::Value control;  // what the phone does with the code (user_code added), or null
    // With 0 the code has expired by the first poll, so the test needs no sleep.
    int expires_in;
    const char* first;  // error of the first poll, or "" for a token
  };
  const Case cases[] = {
      {"pending", nullptr, 600, "authorization_pending"},
      {"approved", {{"email", "phone@example.com"}}, 600, ""},
      {"denied", {{"deny", true}}, 600, "access_denied"},
      {"expired", nullptr, 0, "expired_token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    service.control("POST", "/_control/device", {{"expires_in", c.expires_in}});
    json::Value code = new_code(service);
    if (!c.control.is_null()) {
      // The row is const and the user code is known only now, so the code is added to a copy.
      json::Value body = c.control;
      body["user_code"] = code["user_code"];
      service.control("POST", "/_control/device", body);
    }
    Reply r = poll(service, code["device_code"]);
    if (std::string(c.first).empty()) {
      ASSERT_EQ(r.status, 200);
      std::string token = r.body["access_token"];
      // The token is tested by using it: it must sign in as the address that approved the code.
      Reply me = send(service, "GET", "/api/me", nullptr, token);
      EXPECT_EQ(me.body["user"]["email"], "phone@example.com");
      // One approval yields one token.
      EXPECT_EQ(poll(service, code["device_code"]).body["error"], "invalid_grant");
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body["error"], c.first);
    }
  }
  EXPECT_EQ(poll(service, "no-such-code").body["error"], "invalid_grant");
  // The last row left expires_in at 0, so this code has already expired. The expected error still
  // names the grant type, which means the grant is judged before the expiry.
  EXPECT_EQ(poll(service, new_code(service)["device_code"], "password").body["error"], "unsupported_grant_type");
  EXPECT_THROW(service.control("POST", "/_control/device", {{"user_code", "ZZZZZZZZ"}, {"email", "x@example.com"}}),
               std::runtime_error);
}

// The first address was never signed up here and still gets 200, so an unknown address is no
// error. Text without an @ is refused.
TEST(StandInPasswordReset, RefusesOnlyAddressesRegisteredThroughApple) {
  testing_support::StandIn service;
  service.control("POST", "/_control/apple", {{"email", "apple@example.com"}});
  Reply plain = send(service, "POST", "/api/auth/request-password-reset",
                     {{"email", "mika@example.com"}, {"redirectTo", "/reset"}});
  EXPECT_EQ(plain.status, 200);
  Reply apple = send(service, "POST", "/api/auth/request-password-reset",
                     {{"email", "apple@example.com"}, {"redirectTo", "/reset"}});
  EXPECT_EQ(apple.status, 400);
  EXPECT_FALSE(apple.body["message"].get<std::string>().empty());
  EXPECT_EQ(send(service, "POST", "/api/auth/request-password-reset", {{"email", "nobody"}}).status, 400);
}

TEST(StandInClientSide, ClaimsExpiresAndSharesAProject) {
  testing_support::StandIn service;
  std::string owner = service.sign_up_user("owner@example.com");
  std::string other = service.sign_up_user("other@example.com");
  std::string id = service.create_project(owner, "Spring");
  auto listed = [&](const std::string& token) {
    return send(service, "GET", "/api/projects", nullptr, token).body["projects"];
  };

  EXPECT_EQ(listed(owner)[0]["claimed_count"], 0);
  service.control("POST", "/_control/projects/" + id + "/claim", json::Value::object());
  EXPECT_EQ(listed(owner)[0]["claimed_count"], 1);
  // A given count replaces the old one: after the single claim above the result is 5, not 6.
  service.control("POST", "/_control/projects/" + id + "/claim", {{"claimed_count", 5}});
  EXPECT_EQ(listed(owner)[0]["claimed_count"], 5);

  EXPECT_TRUE(listed(other).empty());
  service.control("POST", "/_control/projects/" + id + "/share", {{"email", "other@example.com"}});
  // Stops the test unless there is exactly one project, since the next line reads element 0.
  ASSERT_EQ(listed(other).size(), 1u);
  EXPECT_EQ(listed(other)[0]["is_owner"], false);
  EXPECT_EQ(listed(owner)[0]["is_owner"], true);

  auto expires_at = [&] {
    Reply d = send(service, "GET", "/api/projects/" + id, nullptr, owner);
    return d.body["retention"]["selection_expires_at"].get<std::string>();
  };
  auto now = [] {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf);
  };
  EXPECT_GT(expires_at(), now());
  service.control("POST", "/_control/projects/" + id + "/expire", json::Value::object());
  EXPECT_LT(expires_at(), now());
  EXPECT_THROW(service.control("POST", "/_control/projects/nope/claim", json::Value::object()), std::runtime_error);
}

}  // namespace
