/*
 * Runs a built program as a child process and hands back its exit code with both output streams.
 * The constructor spawns it with streams 1 and 2 opened onto files in a temp folder, so a child
 * with much output can't block on a pipe nobody reads. Either wait function then reaps it and
 * reads those files. pid_ is positive only while there is a child left to reap, which keeps the
 * destructor from waiting twice.
 */
#include "support/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/helper_process.hpp"

extern char** environ;

namespace testing_support {

Program::Program(const std::vector<std::string>& args) : Program("moravend-cli", args) {}

Program::Program(const std::string& program_name, const std::vector<std::string>& args) {
  const std::string program = std::string(MORAVEND_BINARY_DIR) + "/" + program_name;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns its error instead of setting errno, and pid_ can't be relied on after a
  // failure, so it goes back to -1.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Outcome Program::wait() {
  if (pid_ < 0) return {-1, "", "cannot start moravend-cli"};
  const pid_t pid = std::exchange(pid_, -1);
  auto status = wait_for_exit(pid, kProgramLimit);
  if (!status) {
    // The files are read only after the process has been ended, so they hold what it wrote until
    // then.
    end_process(pid);
    return {-1, read_file(out_path()),
            read_file(err_path()) + fmt::format("moravend-cli did not end within {} s\n", kProgramLimit.count())};
  }
  // An exit with 3 gives 3; death by a signal gives -1.
  int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return {code, read_file(out_path()), read_file(err_path())};
}

std::optional<Outcome> Program::wait_for(std::chrono::milliseconds limit, rusage& usage) {
  if (pid_ < 0) return Outcome{-1, "", "cannot start moravend-cli"};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // wait4 also fills in usage, which wait_for_exit has no way to return.
    const pid_t got = wait4(pid_, &status, WNOHANG, &usage);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) {
      pid_ = -1;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return Outcome{code, read_file(out_path()), read_file(err_path())};
}

Program::~Program() {
  if (pid_ > 0) wait();
}

}  // namespace testing_support
