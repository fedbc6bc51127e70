// Dispatch by name, the synchronous and task paths, and the runtime under them:
// failure texts with task numbers, overlap, growth, idle end and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "commands/calls_for_test.hpp"
#include "commands/handlers.hpp"
#include "commands/runtime.hpp"
#include "support/testing.hpp"

namespace commands {
namespace {

using namespace std::chrono_literals;
using testing_support::Captured;
using testing_support::Meeting;
using testing_support::run_body;

// Exercises dispatch through real command names and the runtime through bodies made for the test.
// Command tests send a name and a payload through call, which waits for the answer, or through
// dispatch with a Captured resolver that counts answers. Runtime tests use run_body on an app's
// runtime, or build a small Runtime with tight limits so that queueing and idling can be forced.
// Task numbers come from a counter shared by the whole process, so the tests match or compare them
// and expect no fixed values.
TEST(Dispatch, KnownNamesRunAndNearMissesAreNotFound) {
  testing_support::FakeHome home;
  HeadlessApp app;
  auto names = command_names();
  for (std::string_view expected :
       {"auth_sign_in", "auth_sign_up", "auth_restore", "auth_adopt_token", "auth_sign_out", "update_prepare",
        "update_restart", "deliver_project", "list_deliveries", "kept_status", "kept_fetch", "folder_plan",
        "folder_open", "lightroom_classic_prepare", "lightroom_classic_running", "lightroom_classic_send",
        "lightroom_classic_plan", "lightroom_classic_deliver", "lightroom_classic_cancel"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

  for (std::string_view name : names) {
    std::string upper(name);
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    // For qr_png these are "Qr_png", "qr_png ", " qr_png" and "qr_pn". The last has 5 bytes and
    // fails the length check, while the others have an accepted length and fail the comparison. A
    // 25-byte name with a space added fails at the upper bound.
    for (const std::string& near :
         {upper, std::string(name) + " ", " " + std::string(name), std::string(name.substr(0, name.size() - 1))}) {
      Captured captured;
      Invocation inv{near, json::Value::object(), &app, captured.resolver()};
      EXPECT_FALSE(dispatch(inv)) << near;
      // A miss must leave the resolver alone, or a caller that reports the unknown name would
      // answer twice.
      EXPECT_EQ(captured.answers, 0) << near;
      EXPECT_EQ(call(near, json::Value::object(), app), Answer(std::unexpected("Command " + near + " not found")));
    }
  }
  // The empty name leaves two spaces in the text, one from each side of the gap.
  EXPECT_EQ(call("", json::Value::object(), app), Answer(std::unexpected(std::string("Command  not found"))));
}

TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning) {
  testing_support::FakeHome home;
  HeadlessApp app;
  for (std::string_view name : {"auth_sign_out", "update_restart", "lightroom_classic_cancel"}) {
    Captured captured;
    Invocation inv{std::string(name), json::Value::object(), &app, captured.resolver()};
    ASSERT_TRUE(dispatch(inv));
    // Checked right after dispatch with no waiting, so an answer that came later from a task would
    // fail here.
    EXPECT_EQ(captured.answers, 1) << name;
  }
  // Twice in a row: both null.
  EXPECT_EQ(call("auth_sign_out", json::Value::object(), app), Answer("null"));
  EXPECT_EQ(call("auth_sign_out", json::Value(nullptr), app), Answer("null"));
}

TEST(Dispatch, CommandTasksRunOnTheRuntimeOfTheirApp) {
  testing_support::FakeHome home;
  HeadlessApp stopped;
  // With the runtime stopped beforehand the command's task cannot run. The call must still come
  // back with an error instead of waiting forever.
  stopped.runtime().shutdown();
  auto cancelled = call("auth_restore", json::Value::object(), stopped);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(std::regex_match(cancelled.error(), std::regex("task [0-9]+ was cancelled"))) << cancelled.error();
  // Another app's runtime is its own.
  HeadlessApp running;
  EXPECT_EQ(call("auth_restore", json::Value::object(), running), Answer("null"));
}

TEST(Dispatch, FirstBadArgumentInListedOrderRejectsBeforeTheBody) {
  testing_support::FakeHome home;
  HeadlessApp app;
  struct Case {
    json::Value args;
    std::string expected;
  };
  // The keys are read in the order apiBase, email, password. In the second case both apiBase and
  // email are numbers, and only apiBase is reported. In the third, email stops the reading before
  // the null password is looked at.
  const std::vector<Case> cases = {
      {json::Value::object(),
       "invalid args `apiBase` for command `auth_sign_in`: command auth_sign_in missing required key apiBase"},
      {{{"apiBase", 1}, {"email", 2}},
       "invalid args `apiBase` for command `auth_sign_in`: invalid type: integer `1`, expected a string"},
      {{{"apiBase", "http://127.0.0.1:9"}, {"email", 2}, {"password", nullptr}},
       "invalid args `email` for command `auth_sign_in`: invalid type: integer `2`, expected a string"},
      {{{"apiBase", "http://127.0.0.1:9"}, {"email", "a@b.c"}},
       "invalid args `password` for command `auth_sign_in`: command auth_sign_in missing required key password"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("auth_sign_in", c.args, app), Answer(std::unexpected(c.expected)));
  // A byte payload has no keys, so the first key asked for fails with a text of its own, not as a
  // missing key.
  EXPECT_EQ(call("auth_sign_in", Bytes{"x"}, app),
            Answer(std::unexpected(std::string("invalid args `apiBase` for command `auth_sign_in`: command "
                                               "auth_sign_in expected a value for key apiBase but the IPC call "
                                               "used a bytes payload"))));
}

TEST(Runtime, ABodyThatThrowsAnswersTheTaskFailureText) {
  HeadlessApp app;
  struct Case {
    std::function<void()> thrower;
    std::string expected_rest;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("boom"); }, " panicked with message \"boom\""},
      {[] { throw std::string("say \"hi\"\\\n"); }, " panicked with message \"say \\\"hi\\\"\\\\\\n\""},
      {[] { throw "bell\a"; }, " panicked with message \"bell\\u{7}\""},
      {[] { throw 42; }, " panicked"},
  };
  for (const auto& c : cases) {
    auto answer = run_body(app, [thrower = c.thrower]() -> Answer {
      thrower();
      return std::string("null");
    });
    ASSERT_FALSE(answer);
    std::smatch m;
    // Splits the task number from the rest. The dot does not match a raw newline, so the second
    // case also needs its newline escaped to match at all.
    ASSERT_TRUE(std::regex_match(answer.error(), m, std::regex(R"(task ([0-9]+)( panicked.*))"))) << answer.error();
    EXPECT_EQ(m[2].str(), c.expected_rest);
    // The next task works and gets a later number.
    EXPECT_EQ(run_body(app, [] { return Answer("true"); }), Answer("true"));
  }
  // An error the body returns, as opposed to throws, arrives unchanged and without a task number.
  EXPECT_EQ(run_body(app, [] { return Answer(std::unexpected(std::string("本文のエラー"))); }),
            Answer(std::unexpected(std::string("本文のエラー"))));
}

TEST(Runtime, TaskNumbersComeFromOneCounter) {
  HeadlessApp app;
  auto number = [&] {
    auto a = run_body(app, []() -> Answer { throw 1; });
    // Skips the 5 characters of "task "; stoull then stops at the first non-digit, so "task 12
    // panicked" gives 12.
    return std::stoull(a.error().substr(5));
  };
  auto first = number();
  auto second = number();
  // Only the order is checked, since other work may draw numbers in between.
  EXPECT_GT(second, first);
}

TEST(Runtime, SlowBodiesRunSideBySide) {
  HeadlessApp app;
  // More bodies than cores would fit on the workers: the blocking pool grows.
  // The second round finds the first round's threads idle and must still
  // run every body at once.
  const int n = static_cast<int>(std::thread::hardware_concurrency()) + 4;
  for (int round = 0; round < 2; ++round) {
    Meeting meeting(n);
    // Declared after meeting, so it is destroyed first. Futures from std::async wait for their
    // threads, which keeps meeting alive while bodies still refer to it.
    std::vector<std::future<Answer>> answers;
    // run_body blocks its caller, so each body needs a calling thread of its own to overlap with
    // the others.
    for (int i = 0; i < n; ++i)
      answers.push_back(std::async(std::launch::async, [&] {
        return run_body(app, [&] { return Answer(meeting.arrive_and_wait() ? "true" : "false"); });
      }));
    for (auto& a : answers) EXPECT_EQ(a.get(), Answer("true")) << "round " << round;
  }
}

TEST(Runtime, IdleBlockingThreadsEnd) {
  // The short idle time lets the thread end well within the test's deadline.
  Runtime runtime({.workers = 1, .max_blocking = 4, .idle_end = 50ms});
  std::promise<void> done;
  runtime.spawn_blocking(
      Runtime::next_task_id(), [] {}, [&](TaskOutcome<void>) { done.set_value(); });
  done.get_future().wait();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The end of a thread is not signalled, so the count is polled for up to 5 seconds.
  while (runtime.blocking_threads() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runtime.blocking_threads(), 0u);
}

TEST(Runtime, TasksNotYetRunAtShutdownAreCancelled) {
  // With a single blocking thread, the first body occupies it and the second has to queue.
  auto runtime = std::make_unique<Runtime>(Runtime::Limits{.workers = 1, .max_blocking = 1});
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> started;
  std::promise<TaskOutcome<void>> first, second;
  std::uint64_t queued_id = Runtime::next_task_id();
  runtime->spawn_blocking(
      Runtime::next_task_id(),
      [&] {
        started.set_value();
        open.wait();
      },
      [&](TaskOutcome<void> o) { first.set_value(o); });
  // Shutdown must not begin before the first body is running, or that one could be cancelled as
  // well.
  started.get_future().wait();
  runtime->spawn_blocking(
      queued_id, [] {}, [&](TaskOutcome<void> o) { second.set_value(o); });
  // Shutdown gets its own thread because the first body is still held at the gate.
  std::thread stopper([&] { runtime->shutdown(); });
  // The queued task must be cancelled while the first body is still held. If cancellation waited
  // for running bodies, this line would never return, as the gate opens only afterwards.
  auto cancelled = second.get_future().get();
  gate.set_value();
  stopper.join();
  EXPECT_EQ(cancelled, TaskOutcome<void>(std::unexpected("task " + std::to_string(queued_id) + " was cancelled")));
  // A body already running at shutdown is allowed to finish and reports success.
  EXPECT_TRUE(first.get_future().get());
}

}  // namespace
}  // namespace commands
