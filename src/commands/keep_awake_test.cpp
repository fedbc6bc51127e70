// Keep-awake against a real D-Bus daemon: a private bus stands in for the
// system bus, and the test serves a fake logind on it that hands out one pipe
// per inhibitor, so that it sees every lock being released.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "commands/calls_for_test.hpp"
#include "support/system_bus.hpp"
#include "support/testing.hpp"

namespace commands {
namespace {

using testing_support::FakeLogind;
using testing_support::Meeting;
using testing_support::run_body;

class KeepAwakeTest : public ::testing::Test {
 protected:
  testing_support::SystemBus bus_;
};

TEST_F(KeepAwakeTest, TakesAnIdleBlockInhibitorReleasedOnEveryWayOut) {
  FakeLogind logind(bus_.address());
  HeadlessApp app;
  struct Case {
    std::string label;
    std::function<Answer()> after_taking;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"success", [] { return Answer("null"); }, true},
      {"error", [] { return Answer(std::unexpected(std::string("納品に失敗"))); }, false},
      {"exception", []() -> Answer { throw std::runtime_error("boom"); }, false},
  };
  for (const auto& c : cases) {
    int held_inside = -1;
    auto answer = run_body(app, [&]() -> Answer {
      KeepAwake awake;
      held_inside = logind.held();
      return c.after_taking();
    });
    EXPECT_EQ(answer.has_value(), c.succeeds) << c.label;
    EXPECT_EQ(held_inside, 1) << c.label;
    EXPECT_TRUE(logind.all_released()) << c.label;
  }
  // The next body works as before.
  EXPECT_EQ(run_body(app, [] { return Answer(KeepAwake().active() ? "true" : "false"); }), Answer("true"));

  auto inhibitors = logind.inhibitors();
  ASSERT_EQ(inhibitors.size(), 4u);
  for (const auto& i : inhibitors) {
    EXPECT_EQ(i.what, "idle");
    EXPECT_EQ(i.mode, "block");
    EXPECT_EQ(i.who, "moravend");
    EXPECT_FALSE(i.why.empty());
  }
}

TEST_F(KeepAwakeTest, TwoBodiesHoldTwoLocks) {
  FakeLogind logind(bus_.address());
  HeadlessApp app;
  Meeting both_taken(2), both_counted(2);
  std::atomic<int> seen_max{0};
  auto body = [&] {
    KeepAwake awake;
    both_taken.arrive_and_wait();
    seen_max = std::max(seen_max.load(), logind.held());
    both_counted.arrive_and_wait();
    return Answer("null");
  };
  auto first = std::async(std::launch::async, [&] { return run_body(app, body); });
  auto second = run_body(app, body);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second);
  EXPECT_EQ(seen_max.load(), 2);
  EXPECT_TRUE(logind.all_released());
}

TEST_F(KeepAwakeTest, WithoutLogindOrBusNothingIsHeld) {
  // The bus runs, but nobody owns the logind name.
  EXPECT_FALSE(KeepAwake().active());
  testing_support::ScopedEnv no_bus;
  no_bus.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/moravend-test-bus");
  EXPECT_FALSE(KeepAwake().active());
}

}  // namespace
}  // namespace commands
