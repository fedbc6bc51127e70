// Helper programs that tests start (the stand-in service, the bridge, a D-Bus
// daemon): started with an argument vector, their first lines of standard
// output read to learn where they listen, ended by their pid. Every wait here
// is bounded, so that a slow or stuck process fails the test instead of
// holding it until the test runner's own time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;

// How long a process gets to end after SIGTERM before it gets SIGKILL.
inline constexpr std::chrono::milliseconds kEndGrace = 5s;
// How long a started helper may take to print its first lines.
inline constexpr std::chrono::milliseconds kStartLimit = 60s;

struct StartedHelper {
  pid_t pid = -1;
  std::vector<std::string> lines;  // the first lines of its standard output
};

// Starts args[0] (looked up on PATH when it holds no "/") and reads `lines`
// lines of its standard output. The program gets SIGTERM when the test
// program dies. Throws std::runtime_error when it cannot be started or has
// not printed its lines within `limit` (it is killed then).
StartedHelper start_helper(const std::vector<std::string>& args, std::size_t lines,
                           std::chrono::milliseconds limit = kStartLimit);

// Ends the program and reaps it (end_process).
void stop_helper(pid_t pid);

// Waits up to `limit` for this process's child pid to end and reaps it; its
// wait status (-1 when there was no such child left), or none while it still
// runs.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// Reads fd until its stream ends (true) or the deadline passes (false).
bool read_to_end(int fd, std::chrono::steady_clock::time_point deadline, std::string& text);

// Ends this process's child pid: SIGTERM, SIGKILL once `grace` has passed,
// reaped either way. Its wait status; none, with a test failure, when it did
// not end even after SIGKILL (which only a process stuck in the kernel does).
std::optional<int> end_process(pid_t pid, std::chrono::milliseconds grace = kEndGrace);

}  // namespace testing_support
