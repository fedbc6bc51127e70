/*
 * Runs real shell children through the platform's program launcher and checks how their end is
 * reported, which streams and session they get, and that none is left as a zombie. The tests build
 * a start, then either wait for it under a limit or start it and move on. Children are counted
 * from /proc for the whole test process, so one left unreaped by an earlier test in the same
 * process would be counted too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::ProgramStart shell(const std::string& script, std::vector<std::string> args = {}) {
  // After `-c script` the shell takes the next word as $0, so "sh" fills that place and the first
  // of args arrives as $1.
  std::vector<std::string> all = {"-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  return {"sh", std::move(all), false};
}

// Children of this process, running or ended and never reaped.
int children() {
  int found = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, and /proc also holds entries without a
    // stat file; both are passed over.
    if (!std::getline(in, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks, the rest does not.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    // Stays 0 when the line cannot be parsed, which matches no process id of ours.
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) ++found;
  }
  return found;
}

TEST(Programs, AWaitedProgramSaysHowItEndedOrThatItStillRuns) {
  struct Case {
    std::string script;
    std::chrono::milliseconds limit;
    std::optional<platform::ProgramEnd> end;  // none: still running at the limit
  };
  const Case cases[] = {
      {"exit 0", 10s, platform::ProgramEnd{0, std::nullopt}},
      {"exit 3", 10s, platform::ProgramEnd{3, std::nullopt}},
      {"kill -TERM $$", 10s, platform::ProgramEnd{std::nullopt, SIGTERM}},
      {"sleep 2", 200ms, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto started = std::chrono::steady_clock::now();
    // Two layers: the outer one fails when the program cannot be started, the inner one is empty
    // when the limit passed first.
    auto ended = platform::run_program(shell(c.script), c.limit);
    ASSERT_TRUE(ended) << ended.error().message();
    ASSERT_EQ(ended->has_value(), c.end.has_value());
    if (c.end) {
      EXPECT_EQ((*ended)->exit_status, c.end->exit_status);
      EXPECT_EQ((*ended)->signal, c.end->signal);
    } else {
      // Between the 200ms limit and the 2s sleep: a wait that ran on to the program's end would
      // take 2s and fail here.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the wait outlasted its limit";
    }
  }
}

// Standard streams on /dev/null for every start; a session of its own only
// when asked for.
TEST(Programs, StreamsAreNullAndTheSessionIsOwnOnlyWhenAsked) {
  testing_support::TempDir dir;
  // Inside $(...) $$ is still the main shell's id, so readlink sees that shell's streams and not
  // the substitution's pipe. Field 6 of stat is the session id, which equals the process id only
  // for a session's leader. The answer goes to the file in $1 because stdout itself is under test.
  const std::string script =
      "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
      "s=$(cut -d' ' -f6 /proc/$$/stat); echo \"$a $b $c $([ \"$s\" = $$ ] && echo own || echo shared)\" > \"$1\"";
  for (bool own : {false, true}) {
    const fs::path out = dir / (own ? "own" : "shared");
    auto start = shell(script, {out.string()});
    start.new_session = own;
    auto ended = platform::run_program(start, 10s);
    ASSERT_TRUE(ended && *ended && (*ended)->exit_status == 0);
    EXPECT_EQ(testing_support::read_file(out),
              std::string("/dev/null /dev/null /dev/null ") + (own ? "own" : "shared") + "\n");
  }
}

TEST(Programs, AStartedProgramIsReapedAndAMissingOneIsTheStartsError) {
  ASSERT_TRUE(platform::start_program(shell("exit 0")));
  // The child ends at once; one that nobody reaps stays a zombie for ever.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (children() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The loop also ends at the deadline, so the count is taken again to tell the two apart.
  EXPECT_EQ(children(), 0);

  // One name with a slash, taken as a path, and one that has to be looked up; both must give the
  // same ENOENT.
  for (const std::string program : {"/nonexistent/program", "no-such-program-on-the-path"}) {
    auto started = platform::start_program({program, {}, false});
    ASSERT_FALSE(started) << program;
    EXPECT_EQ(started.error(), std::error_code(ENOENT, std::system_category())) << program;
    auto ran = platform::run_program({program, {}, true}, 1s);
    ASSERT_FALSE(ran) << program;
    EXPECT_EQ(ran.error(), std::error_code(ENOENT, std::system_category())) << program;
  }
}

}  // namespace
