// session.json shared by concurrent writers: sign-in command tasks of the
// desktop side and the command-line program's login, while a reader parses it
// as the next start would. The reader must always find a whole session.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "api/api.hpp"
#include "commands/commands.hpp"
#include "support/program.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {

int run_cli_login(const std::string& base) {
  return testing_support::Program(
             {"login", "--api", base, "--email", "photographer@example.com", "--password", "password-123"})
      .wait()
      .code;
}

TEST(SessionWriters, ReaderAlwaysSeesAWholeSession) {
  testing_support::FakeHome home;
  testing_support::StandIn service;
  service.sign_up_user("photographer@example.com", "password-123", "写真家");
  const auto file = home.data_folder() / "session.json";

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0}, broken{0};
  std::string broken_example;
  std::thread reader([&] {
    while (writing) {
      // Before the first write there is no file; that is no broken session.
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++reads;
      if (!records::parse_session(text)) {
        if (broken++ == 0) broken_example = text;
      }
    }
  });

  commands::HeadlessApp app;
  std::thread desk([&] {
    for (int i = 0; i < 60; ++i) {
      auto a = commands::call(
          "auth_sign_in",
          json::Value{{"apiBase", service.base()}, {"email", "photographer@example.com"}, {"password", "password-123"}},
          app);
      EXPECT_TRUE(a) << a.error();
    }
  });
  for (int i = 0; i < 8; ++i) EXPECT_EQ(run_cli_login(service.base()), 0);
  desk.join();
  writing = false;
  reader.join();

  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(broken.load(), 0) << "for example: [" << broken_example << "]";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(api::load_session());
}

// The desktop program's start-up check of a stale session is refused only after
// the command-line program's login has saved a new session meanwhile: the
// refusal is about the stale session, and the login's session stays, so the
// command-line program's next command finds it.
TEST(SessionWriters, ALoginDuringTheDesktopsCheckOfAStaleSessionStays) {
  testing_support::FakeHome home;
  testing_support::StandIn service;
  service.sign_up_user("photographer@example.com", "password-123", "写真家");
  ASSERT_TRUE(api::save_session({"stale-token", "photographer@example.com", "写真家", service.base()}));
  // The check's answer is held back long enough for a whole login to land.
  service.fault({{"method", "GET"}, {"path", "/api/me"}, {"headers_delay_ms", 4000}});

  commands::HeadlessApp app;
  std::optional<commands::Answer> restored;
  std::thread desk([&] { restored = commands::call("auth_restore", json::Value::object(), app); });
  const auto check_arrived = [&] {
    for (const auto& request : service.requests()) {
      if (request["path"] == "/api/me") return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!check_arrived() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool arrived = check_arrived();
  if (arrived) {
    EXPECT_EQ(run_cli_login(service.base()), 0);
  }
  desk.join();
  ASSERT_TRUE(arrived) << "the desktop side's check never reached the service";
  EXPECT_EQ(restored, commands::Answer("null"));

  auto listed = testing_support::Program({"projects", "--api", service.base()}).wait();
  EXPECT_EQ(listed.code, 0) << listed.err;
  auto kept = api::load_session();
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->token, "stale-token");
}

}  // namespace
