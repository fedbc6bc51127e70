// Test helpers of the command layer: an invocation's answer caught in place,
// a command task with a body given by the test, and a meeting point for
// bodies that must run at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "commands/handlers.hpp"

namespace testing_support {

using namespace std::chrono_literals;

struct Captured {
  using Answer = commands::Answer;
  using Resolver = commands::Resolver;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Answer> answer;
  int answers = 0;

  Resolver resolver() {
    return Resolver([this](Answer a) { set(std::move(a)); });
  }
  void set(Answer a) {
    std::lock_guard lock(mutex);
    ++answers;
    answer = std::move(a);
    changed.notify_all();
  }
  Answer wait() {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 20s, [&] { return answer.has_value(); })) return std::unexpected("no answer");
    return *answer;
  }
};

// A countdown that every party waits on: true when all arrived in time.
class Meeting {
 public:
  explicit Meeting(int parties) : left_(parties) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) all_.notify_all();
    return all_.wait_for(lock, 10s, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int left_;
};

// A command task whose body is given by the test.
inline commands::Answer run_body(commands::HeadlessApp& app, commands::Body body) {
  Captured captured;
  commands::Invocation inv{"test_command", json::Value::object(), &app, captured.resolver()};
  commands::run_task(
      inv, [body = std::move(body)](commands::Invocation&) -> commands::Result<commands::Body> { return body; });
  return captured.wait();
}

}  // namespace testing_support
