// The built moravend-cli program: exit codes and which stream each output goes
// to, as a calling script sees them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/program.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {

using testing_support::FakeHome;
using testing_support::Outcome;
using testing_support::Program;
using testing_support::TempDir;

Outcome run_program(const std::vector<std::string>& args) { return Program(args).wait(); }

TEST(CliProgram, ExitCodesAndStreams) {
  FakeHome home;
  testing_support::StandIn service;

  Outcome bare = run_program({});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "X\n");

  Outcome unknown = run_program({"Projects", "--api", service.base()});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "unknown command: Projects\n");

  // The base goes in with a trailing slash but is expected back without one, so the later calls
  // that pass service.base() agree with the saved session.
  Outcome signed_up = run_program(
      {"login", "--api", service.base() + "/", "--email", "p@example.com", "--password", "pw-12345", "--signup"});
  EXPECT_EQ(signed_up.code, 0) << signed_up.err;
  EXPECT_EQ(
      signed_up.out,
      fmt::format(R"({{"api_base":"{}","email":"p@example.com","name":"p@example.com"}})", service.base()) + "\n");
  EXPECT_EQ(signed_up.err, "");

  Outcome listed = run_program({"projects", "--api", service.base()});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "[]\n");

  // Without --api the built-in base is used, which is not the stand-in's port.
  Outcome other_base = run_program({"projects"});
  EXPECT_EQ(other_base.code, 1);
  EXPECT_EQ(other_base.out, "");
  EXPECT_TRUE(other_base.err.starts_with(fmt::format("error: 保存済みセッションのAPI({})が指定(", service.base())))
      << other_base.err;

  // Exit code 2 marks wrong usage, here a missing option; code 1 marks a run that was started
  // properly and then failed.
  Outcome missing = run_program({"terms", "--api", service.base()});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "error: --project は必須です\n");

  Outcome failed = run_program({"terms", "--api", service.base(), "--project", "nope"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.starts_with("error: 条件取得に失敗: ")) << failed.err;
}

}  // namespace

namespace {

TEST(CliProgram, PasswordLeavesTheProcessListWhileSigningIn) {
  FakeHome home;
  testing_support::StandIn service;
  service.sign_up_user("p@example.com", "secret-password-9");
  // The sign-in waits long enough to look at the running process.
  service.fault({{"path", "/api/auth/sign-in/email"}, {"headers_delay_ms", 1500}});

  Program login({"login", "--api", service.base(), "--email", "p@example.com", "--password", "secret-password-9"});
  ASSERT_GT(login.pid(), 0);
  const auto cmdline = "/proc/" + std::to_string(login.pid()) + "/cmdline";
  bool hidden = false;
  // A hundred tries of 10 ms take about one second, less than the 1500 ms the sign-in answer is
  // held back.
  for (int i = 0; i < 100 && !hidden; ++i) {
    std::string seen = testing_support::read_file(cmdline);
    // An empty read lacks the password too, so its absence counts only once the arguments of the
    // program, such as --api, are visible.
    hidden = seen.find("--api") != std::string::npos && seen.find("secret-password-9") == std::string::npos;
    if (!hidden) usleep(10000);
  }
  EXPECT_TRUE(hidden);
  Outcome o = login.wait();
  EXPECT_EQ(o.code, 0) << o.err;
}

}  // namespace
