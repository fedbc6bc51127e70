// The test support's own promise: a helper program that is slow to end, or
// never ends by itself, is still gone within a bound, so that a loaded machine
// gives a clear failure or a pass and never a test that hangs in teardown.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <string>

#include "support/child.hpp"
#include "support/helper_process.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::end_process;
using testing_support::start_helper;
using testing_support::stop_helper;

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(TestPeers, AHelperThatWillNotEndIsKilledWithinTheBound) {
  const struct {
    const char* name;
    const char* script;
    int signal_after_start;  // 0: none
  } cases[] = {
      {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 600", 0},
      {"stopped, as a starved process on a loaded machine", "echo ready; exec sleep 600", SIGSTOP},
  };
  for (const auto& c : cases) {
    auto helper = start_helper({"sh", "-c", c.script}, 1);
    ASSERT_EQ(helper.lines.at(0), "ready") << c.name;
    if (c.signal_after_start != 0) ::kill(helper.pid, c.signal_after_start);
    auto stopping = std::async(std::launch::async, [pid = helper.pid] { stop_helper(pid); });
    const bool returned = stopping.wait_for(testing_support::kEndGrace + 20s) == std::future_status::ready;
    if (!returned) ::kill(helper.pid, SIGKILL);  // let the waiting thread go
    EXPECT_TRUE(returned) << c.name << ": stop_helper did not return";
    stopping.wait();
    EXPECT_TRUE(gone(helper.pid)) << c.name;
  }
}

TEST(TestPeers, AHelperThatNeverSaysWhereItListensFailsTheStart) {
  auto starting = std::async(std::launch::async, [] {
    try {
      start_helper({"sh", "-c", "exec sleep 600"}, 1, 500ms);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("started");
  });
  ASSERT_EQ(starting.wait_for(30s), std::future_status::ready) << "start_helper waited past its limit";
  EXPECT_EQ(starting.get(), "sh did not print where it listens within 500 ms");
}

TEST(TestPeers, AChildWhoseBodyNeverEndsIsKilledAndFails) {
  auto waiting = std::async(std::launch::async, [] {
    return testing_support::Child([]() -> std::string { for (;;) ::pause(); }, 500ms).wait();
  });
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the child was waited for past its limit";
  EXPECT_EQ(waiting.get(), "child failed: no answer within 500 ms");
}

TEST(TestPeers, EndingAHelperThatEndsAtOnceGivesItsStatus) {
  auto helper = start_helper({"sh", "-c", "echo ready; exec sleep 600"}, 1);
  auto status = end_process(helper.pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

}  // namespace
