// The update commands over a fake updater: what is offered, downloaded once,
// stored, and used up by a restart.
#include <gtest/gtest.h>

#include <future>

#include "commands/calls_for_test.hpp"

namespace commands {
namespace {

using namespace std::chrono_literals;

// Commands reach the updater from other threads, so the methods lock the mutex around the shared
// fields. The tests fill in offered and the errors beforehand.
class FakeUpdater final : public updates::Updater {
 public:
  std::mutex mutex;
  std::optional<updates::Release> offered;
  std::optional<std::string> check_error, download_error;
  std::string install_error = "インストーラを起動できません";
  int downloads = 0;
  std::vector<std::string> installed;
  // While closed, a download waits (so a second preparation meets the first).
  std::promise<void> gate;
  // Shared, so that several downloads can wait on it, and once opened it stays open for later
  // ones.
  std::shared_future<void> gate_open = gate.get_future().share();
  std::promise<void> download_started;

  // A set error goes before the offer; an empty offer means there is no update.
  updates::Result<std::optional<updates::Release>> check() override {
    std::lock_guard lock(mutex);
    if (check_error) return std::unexpected(*check_error);
    return offered;
  }
  updates::Result<std::string> download(const updates::Release& release) override {
    {
      std::lock_guard lock(mutex);
      // A promise can be fulfilled only once, so only the first download signals. A second
      // set_value would throw.
      if (++downloads == 1) download_started.set_value();
    }
    // Waits with the mutex released; holding it would block every other call on the updater until
    // the gate opens.
    gate_open.wait();
    std::lock_guard lock(mutex);
    if (download_error) return std::unexpected(*download_error);
    // The version is part of the bytes, so a test can tell which download reached install.
    return "bytes of " + release.version;
  }
  // Records the bytes, then always fails: update_restart answers only then, since after a success
  // it restarts the program.
  updates::Result<void> install(const updates::Release&, std::string bytes) override {
    std::lock_guard lock(mutex);
    installed.push_back(std::move(bytes));
    return std::unexpected(install_error);
  }
};

struct Fixture {
  // Declared before app, whose initialiser uses it. Both share the updater, so a test can still
  // change it later.
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  HeadlessApp app{updater};
  Answer run(std::string_view name) { return call(name, json::Value::object(), app); }
};

const Answer kNothing = std::unexpected(std::string("新しいバージョンはまだダウンロードしていません"));

TEST(UpdateCommands, NotesAreNullWhenBlank) {
  struct Case {
    std::optional<std::string> notes;
    std::string expected;
  };
  // Blank notes, a wide space included, become null. Notes with any text keep their outer spaces
  // and line breaks.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"version":"1.4.0","notes":null,"on_quit":false})"},
      {"", R"({"version":"1.4.0","notes":null,"on_quit":false})"},
      {" \n\t\u3000", R"({"version":"1.4.0","notes":null,"on_quit":false})"},
      {" 不具合を直しました\n", R"({"version":"1.4.0","notes":" 不具合を直しました\n","on_quit":false})"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row, because a stored download would answer for the next one.
    Fixture f;
    // Opened first, or the download would wait and the call would never be answered.
    f.updater->gate.set_value();
    f.updater->offered = updates::Release{"1.4.0", c.notes, "https://example.invalid/u", "sig"};
    EXPECT_EQ(f.run("update_prepare"), Answer(c.expected)) << c.expected;
  }
}

TEST(UpdateCommands, NothingOfferedOrFailuresAnswerAsTheUpdaterSays) {
  Fixture f;
  f.updater->gate.set_value();
  // No offer is a success answered with null, yet it leaves nothing for a restart.
  EXPECT_EQ(f.run("update_prepare"), Answer("null"));
  EXPECT_EQ(f.run("update_restart"), kNothing);

  f.updater->check_error = "更新情報を取得できません";
  EXPECT_EQ(f.run("update_prepare"), Answer(std::unexpected(std::string("更新情報を取得できません"))));
  // The check error has to go, as it would hide the download error set next.
  f.updater->check_error.reset();
  f.updater->offered = updates::Release{"2.0.0", std::nullopt, "u", "s"};
  f.updater->download_error = "signature mismatch";
  EXPECT_EQ(f.run("update_prepare"), Answer(std::unexpected(std::string("signature mismatch"))));
  // A failed download stores nothing.
  EXPECT_EQ(f.run("update_restart"), kNothing);

  // Without an updater of its own the program is never offered anything.
  HeadlessApp plain;
  EXPECT_EQ(call("update_prepare", json::Value::object(), plain), Answer("null"));
  EXPECT_EQ(call("update_restart", json::Value::object(), plain), kNothing);
}

TEST(UpdateCommands, TwoPreparationsDownloadOnceAndAnswerAlike) {
  Fixture f;
  f.updater->offered = updates::Release{"1.5.0", "notes", "u", "s"};
  // Run on its own thread, because the call does not return before the gate opens.
  auto first = std::async(std::launch::async, [&] { return f.run("update_prepare"); });
  // Once the download has begun, the first call is known to be ahead of the second.
  f.updater->download_started.get_future().wait();
  // The second waits for the update lock while the first downloads.
  auto second = std::async(std::launch::async, [&] { return f.run("update_prepare"); });
  // No answer within 100 ms shows the second call waiting. This must come before the gate opens.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  f.updater->gate.set_value();
  const Answer expected(R"({"version":"1.5.0","notes":"notes","on_quit":false})");
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(second.get(), expected);
  EXPECT_EQ(f.updater->downloads, 1);
  // And a third preparation answers from the stored download too.
  EXPECT_EQ(f.run("update_prepare"), expected);
  EXPECT_EQ(f.updater->downloads, 1);
}

TEST(UpdateCommands, RestartUsesTheDownloadUpEvenWhenInstallationFails) {
  Fixture f;
  f.updater->gate.set_value();
  f.updater->offered = updates::Release{"1.6.0", std::nullopt, "u", "s"};
  ASSERT_TRUE(f.run("update_prepare"));
  EXPECT_EQ(f.run("update_restart"), Answer(std::unexpected(std::string("インストーラを起動できません"))));
  // The installer was handed the downloaded bytes, once.
  EXPECT_EQ(f.updater->installed, std::vector<std::string>{"bytes of 1.6.0"});
  // The failed attempt has already used the download up, so a retry finds nothing.
  EXPECT_EQ(f.run("update_restart"), kNothing);
  // A new preparation downloads again.
  ASSERT_TRUE(f.run("update_prepare"));
  // The count of 2 shows that the second preparation did not answer from the first download.
  EXPECT_EQ(f.updater->downloads, 2);
}

}  // namespace
}  // namespace commands
