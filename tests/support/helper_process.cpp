#include "support/helper_process.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// How long a process that got SIGKILL may still take to be reaped.
constexpr std::chrono::milliseconds kKillLimit = 10s;

// Waits until fd can be read or the deadline passes; false for the deadline.
bool readable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads one line from fd until the deadline; false when the deadline passed
// first or the stream ended before a whole line.
bool read_line(int fd, Clock::time_point deadline, std::string& line) {
  while (readable(fd, deadline)) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

}  // namespace

StartedHelper start_helper(const std::vector<std::string>& args, std::size_t lines, std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  StartedHelper started;
  started.pid = ::fork();
  if (started.pid < 0) throw std::runtime_error("fork failed");
  if (started.pid == 0) {
    // The program dies with the test program, even when the test crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  const auto deadline = Clock::now() + limit;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line;
    if (!read_line(fds[0], deadline, line) && Clock::now() >= deadline) {
      ::close(fds[0]);
      end_process(started.pid, 0ms);
      throw std::runtime_error(args[0] + " did not print where it listens within " +
                               std::to_string(limit.count()) + " ms");
    }
    started.lines.push_back(std::move(line));
  }
  ::close(fds[0]);
  return started;
}

void stop_helper(pid_t pid) { end_process(pid); }

bool read_to_end(int fd, std::chrono::steady_clock::time_point deadline, std::string& text) {
  char buffer[4096];
  while (readable(fd, deadline)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno == ECHILD) return -1;  // reaped before: nothing is left of it
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<int> end_process(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return std::nullopt;
  if (grace.count() > 0) {
    ::kill(pid, SIGTERM);
    if (auto status = wait_for_exit(pid, grace)) return status;
  }
  ::kill(pid, SIGKILL);
  auto status = wait_for_exit(pid, kKillLimit);
  if (!status) ADD_FAILURE() << "process " << pid << " did not end within " << kKillLimit.count() << " ms of SIGKILL";
  return status;
}

}  // namespace testing_support
