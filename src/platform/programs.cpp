// Starting other programs: an argument vector (never shell text), standard
// streams on /dev/null, and every child reaped, waited for or not.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waited program is looked at; it normally ends within one or two.
constexpr std::chrono::milliseconds kWaitStep{20};

// The spawn attributes of every start: /dev/null for the standard streams, and
// a session of its own when asked for.
class SpawnSetup {
 public:
  explicit SpawnSetup(bool new_session) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
    for (int fd = 0; fd <= 2; ++fd) {
      ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (new_session) ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

// The child's pid, or the start's own error. A program name without "/" is
// looked up in PATH; one with "/" is used as it is.
std::expected<pid_t, std::error_code> spawn(const ProgramStart& start) {
  std::vector<std::string> texts = {start.program};
  texts.insert(texts.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const SpawnSetup setup(start.new_session);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, start.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return pid;
}

// Waits for the child in a thread of its own, so that it never stays a zombie
// and the caller is not held. Without a thread to spare, the child is reaped
// when this program ends.
void reap_in_background(pid_t pid) {
  const auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  };
  (void)catch_fault([&] { std::thread(reap).detach(); }, [](std::optional<std::string_view>) { return std::string(); });
}

ProgramEnd end_of(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
  return {std::nullopt, WTERMSIG(status)};
}

}  // namespace

std::expected<void, std::error_code> start_program(const ProgramStart& start) {
  const auto pid = spawn(start);
  if (!pid) return std::unexpected(pid.error());
  reap_in_background(*pid);
  return {};
}

std::expected<std::optional<ProgramEnd>, std::error_code> run_program(const ProgramStart& start,
                                                                      std::chrono::milliseconds limit) {
  const auto pid = spawn(start);
  if (!pid) return std::unexpected(pid.error());
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) return end_of(status);
    if (r < 0 && errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    if (Clock::now() >= deadline) {
      reap_in_background(*pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

}  // namespace platform
