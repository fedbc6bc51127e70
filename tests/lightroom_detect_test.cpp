// The Linux host against real processes and programs: which executable
// counts as Lightroom Classic, the xdg-open hand-over and starting a program.
// Beside the Lightroom journeys, which take turns with these tests, so that
// none of them sees another's running Classic.
#include <signal.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "support/testing.hpp"

// Runs the host's detection, URL and start functions against programs that really execute.
// RunningCopy puts a copy of sleep(1) at a chosen path, so the kernel reports that path,
// process_executable reads it back and is_classic_executable judges it. OpenerStub does the same
// for xdg-open through PATH and records what reached it. Both do their set-up in the constructor
// and undo it on destruction, so the scope of such an object is the span in which the process or
// the PATH entry exists.
extern char** environ;

namespace lightroom_classic {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// A copy of sleep(1) at the given path, running until the object dies; with
// `user`, as a process of that user (which needs root).
class RunningCopy {
 public:
  // The pid stays -1 when nothing could be started, so tests check pid() before they rely on the
  // copy. A failed exec in the forked branch still leaves a positive pid.
  explicit RunningCopy(const fs::path& exe, std::optional<uid_t> user = std::nullopt) {
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    // Execute permission for group and others is what lets the copy run under another uid.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Named strings, because argv needs writable char pointers. The 60 seconds bound the copy's
    // life if the destructor never runs.
    std::string path = exe.string(), seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (!user) {
      if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    } else {
      // The uid has to change between fork and exec. Groups and gid are dropped first, since a
      // process that has given up root may no longer change them. The uid's number also serves as
      // the gid.
      pid_ = ::fork();
      if (pid_ == 0) {
        // Raw calls: the forked child is single-threaded and does nothing else before exec.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, *user) != 0 ||
            ::syscall(SYS_setuid, *user) != 0) {
          ::_exit(126);
        }
        ::execv(path.c_str(), argv);
        ::_exit(127);
      }
    }
    // The kernel shows the new executable once exec has happened.
    for (int i = 0; i < 200 && process_executable(pid_) != exe.string(); ++i) {
      // Waits 200 times 5 ms, about one second, then gives up without an error. Until exec, a
      // forked child still shows the test program's own path.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~RunningCopy() {
    // The guard matters: kill() with -1 would signal every process the user may signal. Waiting
    // afterwards reaps the child, so no zombie keeps its pid.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(ClassicDetect, ExecutableNamesThatCount) {
  // Folder and file name must both fit, whatever their case. "Adobe Lightroom" fails on the
  // folder, "Lightroom Classic.exe" on the file name. Linux adds " (deleted)" to the link of a
  // running program whose file was removed, and such a path does not count.
  const struct {
    const char* exe;
    bool classic;
  } cases[] = {
      {"/opt/Adobe/Adobe Lightroom Classic/Lightroom.exe", true},
      {"/opt/Adobe/Adobe Lightroom Classic/Lightroom", true},
      {"/opt/adobe/adobe lightroom classic/LIGHTROOM.EXE", true},
      {"/opt/Lightroom Classic Beta/lightroom", true},
      {"/opt/Adobe/Adobe Lightroom/Lightroom.exe", false},
      {"/opt/Adobe/Adobe Lightroom Classic/Lightroom Classic.exe", false},
      {"/opt/Adobe/Adobe Lightroom Classic/fake-lightroom", false},
      {"/opt/Adobe/Adobe Lightroom Classic/Lightroom.exe (deleted)", false},
      {"Lightroom.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_classic_executable(c.exe), c.classic) << c.exe;
}

// Both copies are the same binary with the same file name, so the folder alone decides between
// them.
TEST(ClassicDetect, RealProcessesUnderEitherFolder) {
  TempDir dir;
  RunningCopy classic(dir / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe");
  RunningCopy other(dir / "Adobe" / "Adobe Lightroom" / "Lightroom.exe");
  ASSERT_GT(classic.pid(), 0);
  ASSERT_GT(other.pid(), 0);
  auto classic_exe = process_executable(classic.pid());
  auto other_exe = process_executable(other.pid());
  ASSERT_TRUE(classic_exe && other_exe);
  EXPECT_TRUE(is_classic_executable(*classic_exe)) << *classic_exe;
  EXPECT_FALSE(is_classic_executable(*other_exe)) << *other_exe;
  EXPECT_TRUE(system_host().classic_running()) << "the /proc scan finds the running copy";
  // This pid is 2147483632, far above the highest pid Linux hands out, so it stands for a process
  // that does not exist.
  EXPECT_EQ(process_executable(0x7ffffff0), std::nullopt);
}

// A Classic of another user on the same machine (another account, another
// run) is not ours: it never reads our plug-in folder.
TEST(ClassicDetect, OnlyTheUsersOwnProcessesCount) {
  if (::getuid() != 0) GTEST_SKIP() << "starting a process of another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  // The other user must reach its program.
  fs::permissions(dir.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  RunningCopy own(dir / "own" / "Adobe Lightroom Classic" / "Lightroom.exe");
  RunningCopy foreign(dir / "foreign" / "Adobe Lightroom Classic" / "Lightroom.exe", nobody->pw_uid);
  ASSERT_TRUE(own.pid() > 0 && foreign.pid() > 0);
  // Proves that the exec under the other uid worked. Without it, a child that had exited early
  // could pass for one that was correctly left out.
  ASSERT_EQ(process_executable(foreign.pid()), (dir / "foreign" / "Adobe Lightroom Classic" / "Lightroom.exe").string())
      << "the other user's copy runs";
  EXPECT_EQ(process_owner(foreign.pid()), nobody->pw_uid);
  EXPECT_EQ(process_owner(own.pid()), ::getuid());
  // The two rows swap the roles: the pid expected for one owner must be absent for the other.
  const struct {
    uid_t owner;
    pid_t listed, unlisted;
  } cases[] = {
      {::getuid(), own.pid(), foreign.pid()},
      {nobody->pw_uid, foreign.pid(), own.pid()},
  };
  for (const auto& c : cases) {
    // Looks for single pids instead of comparing the whole list, which may hold further processes
    // of that user.
    const std::vector<pid_t> found = classic_processes(c.owner);
    EXPECT_NE(std::find(found.begin(), found.end(), c.listed), found.end()) << "uid " << c.owner;
    EXPECT_EQ(std::find(found.begin(), found.end(), c.unlisted), found.end()) << "uid " << c.owner;
  }
}

// An xdg-open of our own first on PATH: it appends its arguments, one per
// line, to a file and exits with the status the test chose.
class OpenerStub {
 public:
  explicit OpenerStub(int status, int sleep_seconds = 0) {
    fs::create_directories(dir_ / "bin");
    write_file(dir_ / "bin" / "xdg-open",
               fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{}'; done\nsleep {}\nexit {}\n",
                           log().string(), sleep_seconds, status));
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    // Replaces PATH outright. The system folders stay in it because the script itself calls sleep.
    env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  }
  fs::path log() const { return dir_ / "args.txt"; }
  std::string arguments() const { return fs::exists(log()) ? read_file(log()) : ""; }
  const TempDir& dir() const { return dir_; }

 private:
  // Members are destroyed in reverse order, so env_ goes before the folder that PATH points into.
  TempDir dir_;
  ScopedEnv env_;
};

TEST(ClassicDetect, UrlGoesToXdgOpenAsItsOneArgument) {
  OpenerStub stub(0);
  // A shell would run the $(...) part and split at the space and the semicolon. The stub writes
  // one line per argument, so a split URL would show up as several lines.
  const std::string url = "lightroom://jp.moravend.lightroom/deliver?x=$(touch /tmp/no) ;'\"";
  auto opened = system_host().open_with_shell(url);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(stub.arguments(), url + "\n");
}

TEST(ClassicDetect, OpenerFailuresAreDescribed) {
  {
    OpenerStub stub(4);
    auto opened = system_host().open_with_shell("lightroom://x");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "xdg-open exited with status 4");
  }
  {
    // An empty folder as the whole PATH hides any installed xdg-open, which gives error 2, no such
    // file.
    TempDir empty;
    ScopedEnv env;
    env.set("PATH", empty.path().string());
    auto opened = system_host().open_with_shell("lightroom://x");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
  }
}

TEST(ClassicDetect, OpenUrlWithARunningClassicAndABrokenOpener) {
  TempDir dir;
  RunningCopy classic(dir / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe");
  {
    // The inner scope takes the stub's PATH away before the second half. As the stub appends, a
    // repeated call would leave the URL in its log twice.
    OpenerStub stub(4);
    auto opened = open_url("lightroom://jp.moravend.lightroom/apply");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Adobe Lightroom Classic を開けません: xdg-open exited with status 4");
    EXPECT_EQ(stub.arguments(), "lightroom://jp.moravend.lightroom/apply\n");
  }
  ScopedEnv env;
  env.set("PATH", dir.path().string());
  auto opened = open_url("lightroom://jp.moravend.lightroom/apply");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Adobe Lightroom Classic を開けません: No such file or directory (os error 2)");
}

TEST(ClassicDetect, StartedProgramGetsNoArgumentsAndIsNotWaitedFor) {
  TempDir dir;
  const fs::path program = dir / "Lightroom.exe";
  // The script writes to a temporary name and renames it, so the polling below never reads half a
  // file. "exec sleep" keeps the shell's pid, so the pid written is that of the process to end.
  write_file(program, fmt::format("#!/bin/sh\necho \"$#\" > '{0}.args.tmp'\necho $$ >> '{0}.args.tmp'\n"
                                  "mv '{0}.args.tmp' '{0}.args'\nexec sleep 30\n",
                                  program.string()));
  fs::permissions(program, fs::perms::owner_all);
  const auto before = std::chrono::steady_clock::now();
  auto started = system_host().start_program(program);
  ASSERT_TRUE(started) << started.error();
  // The program runs on for 30 seconds, so a start that waited for it would break the 5-second
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  for (int i = 0; i < 400 && !fs::exists(dir / "Lightroom.exe.args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string args = read_file(dir / "Lightroom.exe.args");
  // With "0\n4321\n" the break is at 1: the text before it is the argument count "0", and stol
  // reads 4321 from the rest, stopping at the last newline.
  const auto line_break = args.find('\n');
  ASSERT_NE(line_break, std::string::npos);
  EXPECT_EQ(args.substr(0, line_break), "0");
  // End what was started, by the pid it wrote.
  const pid_t started_pid = static_cast<pid_t>(std::stol(args.substr(line_break + 1)));
  // Must hold before the kill below: 0 or a negative number would signal a whole group, and 1 is
  // init.
  ASSERT_GT(started_pid, 1);
  EXPECT_EQ(::getsid(started_pid), started_pid) << "a session of its own";
  ::kill(started_pid, SIGKILL);

  // A program that cannot be executed is reported to the caller, although a started one is left to
  // itself.
  auto missing = system_host().start_program(dir / "absent.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lightroom_classic
