// The frame through the whole entry: usage errors, required options, the
// session check and manifest files. No service is needed: every case stops
// before its first service call.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "api/api.hpp"
#include "cli/cli.hpp"
#include "support/testing.hpp"

namespace cli {
namespace {

using testing_support::FakeHome;
using testing_support::TempDir;

// What one run leaves behind: the exit code and the full text of both streams.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the command line in this process with string streams in place of the standard ones, so a
// test can compare every byte written.
Outcome run_cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = run(args, out, err);
  return {code, out.str(), err.str()};
}

const std::string kLoginFirst = "error: 先に `moravend-cli login --email … --password …` を実行してください\n";

struct FrameCase {
  std::vector<std::string> args;
  int code;
  std::string err;
};

// One FakeHome serves all rows. The rows that expect kLoginFirst rely on no session being saved in
// it.
TEST(Frame, UsageErrorsAndMissingSession) {
  FakeHome home;
  // The first argument is taken as the command, so a leading "--api" is itself an unknown command.
  // Command and option names are case-sensitive: "Login" is unknown, and "--Password" does not
  // satisfy --password. import and lightroom-classic ask for --project before the session, hence
  // exit 2 without it and exit 1 with it.
  const std::vector<FrameCase> cases = {
      {{}, 2, "X\n"},
      {{"Login"}, 2, "unknown command: Login\n"},
      {{"--api", "http://127.0.0.1:1", "projects"}, 2, "unknown command: --api\n"},
      {{"Lightroom-Classic", "--project", "P"}, 2, "unknown command: Lightroom-Classic\n"},
      {{"lightroom-classic", "--selection", "7"}, 2, "error: --project は必須です\n"},
      {{"nope", "--", "x"}, 2, "unknown command: nope\n"},
      {{"login"}, 2, "error: --email は必須です\n"},
      {{"login", "--email", "a@b", "--Password", "p"}, 2, "error: --password は必須です\n"},
      {{"import", "--originals", "/tmp"}, 2, "error: --project は必須です\n"},
      {{"lost", "stray"}, 2, "unknown command: lost\n"},
      {{"projects"}, 1, kLoginFirst},
      {{"terms", "--project", "P"}, 1, kLoginFirst},
      {{"compress-upload", "--folder", "f", "--title", "t"}, 1, kLoginFirst},
      // The session is checked before any option of these commands.
      {{"compress-upload"}, 1, kLoginFirst},
      {{"terms"}, 1, kLoginFirst},
      {{"request-publish"}, 1, kLoginFirst},
      {{"deliver"}, 1, kLoginFirst},
      {{"publish-status"}, 1, kLoginFirst},
      {{"request-publish", "--project", "P"}, 1, kLoginFirst},
      {{"export-approved"}, 1, kLoginFirst},
      {{"import", "--project", "P"}, 1, kLoginFirst},
      // Only without a manifest file: the selection then comes from the service.
      {{"lightroom-classic", "--project", "P"}, 1, kLoginFirst},
  };
  for (const auto& c : cases) {
    Outcome o = run_cli(c.args);
    // The label for failure messages; front() on an empty list is undefined, so the row without
    // arguments gets a fixed word.
    std::string what = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(o.code, c.code) << what;
    EXPECT_EQ(o.err, c.err) << what;
    // Standard output must stay empty on every stop, so a script reading JSON from it never finds
    // a message there.
    EXPECT_EQ(o.out, "") << what;
  }
}

struct BaseCase {
  std::string stored;
  std::vector<std::string> args;
  int code;
  std::string err;
};

// Builds the expected line from both bases exactly as written, trailing slashes included.
std::string base_mismatch(std::string_view stored, std::string_view given) {
  return fmt::format("error: 保存済みセッションのAPI({})が指定({})と異なります。login し直してください\n", stored,
                     given);
}

TEST(Frame, StoredSessionMustMatchTheApiBase) {
  // A session that passes reaches the next check, the required option.
  const std::string passes = "error: --project は必須です\n";
  // Exit 2 with the --project message proves that the session was accepted, as terms checks the
  // session first. A mismatch stops with exit 1. Apart from trailing slashes the comparison is
  // exact: an extra "/x" or an upper-case scheme makes the bases differ. Rows without --api are
  // compared with the built-in base.
  const std::vector<BaseCase> cases = {
      {"http://127.0.0.1:9",
       {"projects", "--api", "http://127.0.0.1:9/x"},
       1,
       base_mismatch("http://127.0.0.1:9", "http://127.0.0.1:9/x")},
      {"http://127.0.0.1:9", {"projects"}, 1, base_mismatch("http://127.0.0.1:9", builtin_api_base())},
      // Only trailing slashes are ignored, on either side; the message shows
      // both bases as written.
      {"http://127.0.0.1:9", {"terms", "--api", "http://127.0.0.1:9///"}, 2, passes},
      {"http://127.0.0.1:9//", {"terms", "--api", "http://127.0.0.1:9"}, 2, passes},
      {"http://127.0.0.1:9/",
       {"terms", "--api", "http://127.0.0.1:8//"},
       1,
       base_mismatch("http://127.0.0.1:9/", "http://127.0.0.1:8//")},
      {"http://127.0.0.1:9",
       {"terms", "--api", "HTTP://127.0.0.1:9"},
       1,
       base_mismatch("http://127.0.0.1:9", "HTTP://127.0.0.1:9")},
      {std::string(builtin_api_base()) + "/", {"terms"}, 2, passes},
  };
  for (const auto& c : cases) {
    // A new home for each row, so the session saved by the previous row cannot decide this one.
    FakeHome home;
    // The last value is the API base that the check compares. ASSERT, because without a saved
    // session the row would only produce the login message.
    ASSERT_TRUE(api::save_session({"tok", "a@b", "A", c.stored}));
    Outcome o = run_cli(c.args);
    EXPECT_EQ(o.code, c.code) << c.stored;
    EXPECT_EQ(o.err, c.err) << c.stored;
    EXPECT_EQ(o.out, "") << c.stored;
  }
}

// Walks one import through its stages: reading the file, checking its encoding, parsing it, then
// requiring --originals. No session is saved in this home, yet no case ends with the login
// message, which shows that a manifest file removes the need for one.
TEST(Frame, ManifestFileIsReadAndParsedBeforeTheOriginalsAreRequired) {
  FakeHome home;
  TempDir dir;
  // Valid JSON whose schema is a number instead of a string, so it passes the reading stage and
  // fails in parsing.
  testing_support::write_file(dir / "bad.json", "{\"schema\": 1}");
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this file fails before any JSON is looked at.
  testing_support::write_file(dir / "latin1.json", "\xff\xfe");
  testing_support::write_file(dir / "ok.json", R"({"schema":"selects.selection/v1","project_id":"P","photos":[]})");
  // Only the path is made; no file is written there.
  const std::string missing = (dir / "missing.json").string();

  Outcome absent = run_cli({"import", "--project", "P", "--manifest", missing});
  EXPECT_EQ(absent.code, 1);
  // The system's reason is part of the compared text, with error number 2 (ENOENT).
  EXPECT_EQ(absent.err, "error: manifest読込失敗: No such file or directory (os error 2)\n");

  // On Linux a folder can be opened for reading and only the read itself fails, so this case
  // covers an error that comes after a successful open.
  Outcome folder = run_cli({"import", "--project", "P", "--manifest", dir.path().string()});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "error: manifest読込失敗: Is a directory (os error 21)\n");

  Outcome not_utf8 = run_cli({"import", "--project", "P", "--manifest", (dir / "latin1.json").string()});
  EXPECT_EQ(not_utf8.code, 1);
  EXPECT_EQ(not_utf8.err, "error: manifest読込失敗: stream did not contain valid UTF-8\n");

  Outcome bad = run_cli({"import", "--project", "P", "--manifest", (dir / "bad.json").string()});
  EXPECT_EQ(bad.code, 1);
  // Only the start is compared; the rest of the parser's message may change without breaking the
  // test. The full text is printed on failure.
  EXPECT_TRUE(bad.err.starts_with("error: manifest解析失敗: invalid type")) << bad.err;

  // A readable manifest needs no session; only then is --originals required.
  Outcome ok = run_cli({"import", "--project", "P", "--manifest", (dir / "ok.json").string()});
  // The code changes from 1 to 2 here: the manifest was accepted, and what remains is an
  // incomplete command line.
  EXPECT_EQ(ok.code, 2);
  EXPECT_EQ(ok.err, "error: --originals は必須です\n");
  EXPECT_EQ(ok.out, "");
}

}  // namespace
}  // namespace cli
