/*
 * Checks how run_lanes shares work between threads and how it and catch_fault turn exceptions into
 * error text. The lanes are told apart only by shared atomic counters, and the results are read
 * after run_lanes has joined its threads. The word helper supplies the wording that the expected
 * errors rely on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/platform.hpp"

namespace {

std::string word(std::optional<std::string_view> what) {
  return what ? "fault: " + std::string(*what) : std::string("fault of unknown kind");
}

TEST(RunLanes, EveryItemIsTakenOnceAcrossTheLanes) {
  constexpr int kItems = 1000;
  std::atomic<int> next{0};
  std::mutex lock;
  std::multiset<int> taken;
  auto ran = platform::run_lanes(
      6,
      [&] {
        // Each next++ hands out a different index, so a lane stops at its first draw of 1000 or
        // more.
        for (int i = next++; i < kItems; i = next++) {
          std::lock_guard guard(lock);
          taken.insert(i);
        }
      },
      word);
  ASSERT_TRUE(ran.has_value());
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kItems));
  // The multiset keeps duplicates and the set drops them; both holding 1000 means no index was
  // taken twice.
  EXPECT_EQ(std::set<int>(taken.begin(), taken.end()).size(), static_cast<std::size_t>(kItems));
}

TEST(RunLanes, AThrowingLaneIsTheErrorAndTheOthersStillFinish) {
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"standard exception", [] { throw std::runtime_error("disk gone"); }, "fault: disk gone"},
      {"anything else", [] { throw 42; }, "fault of unknown kind"},
  };
  for (const auto& c : cases) {
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    auto ran = platform::run_lanes(
        4,
        [&] {
          // Only the lane that draws 0 throws, and it skips ++finished, so 4 lanes leave 3.
          if (calls++ == 0) c.fault();
          ++finished;
        },
        word);
    ASSERT_FALSE(ran.has_value()) << c.name;
    EXPECT_EQ(ran.error(), c.expected) << c.name;
    EXPECT_EQ(finished.load(), 3) << c.name;  // joined: every other lane ran to its end
  }
}

TEST(RunLanes, ZeroLanesStillRunsOne) {
  // A plain int is enough: max(0, 1) gives one lane, joined before the check.
  int runs = 0;
  EXPECT_TRUE(platform::run_lanes(
                  0, [&] { ++runs; }, word)
                  .has_value());
  EXPECT_EQ(runs, 1);
}

TEST(CatchFault, PassesSuccessAndWordsFaults) {
  EXPECT_TRUE(platform::catch_fault([] {}, word).has_value());
  EXPECT_EQ(platform::catch_fault([] { throw std::logic_error("x"); }, word).error(), "fault: x");
}

}  // namespace
