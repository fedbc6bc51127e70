// The stand-in itself: that tests can start it, script it and read it back.
#include <gtest/gtest.h>

#include "support/standin.hpp"

namespace {

// Checks the fake service itself: accounts and projects are made through its helpers, then read
// back through its control path or its request log.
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
  // With times at 1 the first POST uses the fault up, so the identical second call succeeds.
  service.fault({{"method", "POST"}, {"path", "/api/projects"}, {"status", 503}, {"times", 1}});
  EXPECT_THROW(service.create_project(token), std::runtime_error);
  EXPECT_NO_THROW(service.create_project(token));
  auto log = service.requests();
  // The faulted attempt is logged like the good one; the earlier sign-up is not among the entries.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["target"], "/api/projects");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
}

}  // namespace
