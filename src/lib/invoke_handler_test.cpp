// The dispatcher as the shell calls it: handled or not, and who answers.
#include <gtest/gtest.h>

#include "lib/lib.hpp"
#include "support/testing.hpp"

namespace lib {
namespace {

// Sorts what a command answers into two lists, so a test can check both which way it went and how
// many times it was answered.
struct Answers {
  std::vector<std::string> resolved, rejected;
  // The callback holds this object's address, so the Answers must stay in place for as long as the
  // resolver may be called.
  commands::Resolver resolver() {
    return commands::Resolver([this](commands::Answer a) {
      if (a)
        resolved.push_back(std::move(*a));
      else
        rejected.push_back(std::move(a.error()));
    });
  }
};

// Near misses of a real name (other case, trailing space, one letter short), an empty name and an
// overlong one all have to be turned down.
TEST(InvokeHandler, UnknownNamesAreLeftToTheShell) {
  commands::HeadlessApp app;
  for (std::string name :
       {"Auth_sign_out", "auth_sign_out ", "auth_sign_ou", "a", "", "a_name_that_is_far_too_long_to_be_any_command"}) {
    Answers answers;
    commands::Invocation invocation{name, json::Value::object(), &app, answers.resolver()};
    EXPECT_FALSE(invoke_handler(invocation)) << name;
    EXPECT_TRUE(answers.resolved.empty() && answers.rejected.empty()) << name;
    // Plays the shell's part after a false return: the dispatcher must have left the resolver
    // unused, so this rejection is the only answer.
    invocation.resolver.reject(commands::not_found_text(name));
    EXPECT_EQ(answers.rejected, std::vector<std::string>{"Command " + name + " not found"});
  }
}

TEST(InvokeHandler, SynchronousCommandsAnswerBeforeReturning) {
  testing_support::FakeHome home;
  testing_support::TempDir dir;
  commands::HeadlessApp app;
  struct Case {
    std::string name;
    json::Value args;
    bool resolves;
  };
  const std::vector<Case> cases = {
      {"auth_sign_out", json::Value::object(), true},
      {"update_restart", json::Value::object(), false},
      {"scan_folder", {{"folder", dir.path().string()}}, true},
      {"scan_folder", {{"folder", (dir.path() / "missing").string()}}, false},
      {"scan_folder", json::Value::object(), false},
  };
  for (const auto& c : cases) {
    Answers answers;
    commands::Invocation invocation{c.name, c.args, &app, answers.resolver()};
    // True means the name is a command, even when the command itself then fails, as scan_folder
    // does on a missing folder.
    ASSERT_TRUE(invoke_handler(invocation)) << c.name;
    // Counted right after the return with no waiting, so a late, missing or double answer would
    // show here.
    EXPECT_EQ(answers.resolved.size(), c.resolves ? 1u : 0u) << c.name;
    EXPECT_EQ(answers.rejected.size(), c.resolves ? 0u : 1u) << c.name;
  }
}

}  // namespace
}  // namespace lib
