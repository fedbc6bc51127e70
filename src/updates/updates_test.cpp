// The update lock: a waiter is a queued continuation, not a blocked thread.
#include <gtest/gtest.h>

#include "updates/updates.hpp"

namespace updates {
namespace {

TEST(AsyncLock, WaitersRunInTurnWhenThePermitIsDropped) {
  AsyncLock lock;
  std::vector<std::function<void()>> posted;
  auto post = [&](std::function<void()> job) { posted.push_back(std::move(job)); };
  std::vector<std::string> order;
  std::optional<AsyncLock::Permit> first_permit, second_permit;

  lock.acquire(post, [&](AsyncLock::Permit p) {
    order.push_back("first");
    first_permit = std::move(p);
  });
  lock.acquire(post, [&](AsyncLock::Permit p) {
    order.push_back("second");
    second_permit = std::move(p);
  });
  lock.acquire(post, [&](AsyncLock::Permit) { order.push_back("third"); });
  // Only the first continuation was handed out; the others wait as queued
  // continuations on this very thread.
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_EQ(order, std::vector<std::string>{"first"});

  first_permit.reset();
  ASSERT_EQ(posted.size(), 2u);
  posted[1]();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  second_permit.reset();
  ASSERT_EQ(posted.size(), 3u);
  posted[2]();  // the third drops its permit at once
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

  // Free again: the next acquire is handed out at once.
  lock.acquire(post, [&](AsyncLock::Permit) { order.push_back("fourth"); });
  ASSERT_EQ(posted.size(), 4u);
}

}  // namespace
}  // namespace updates
