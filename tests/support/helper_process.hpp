// Helper programs that tests start (the stand-in service, the bridge, a D-Bus
// daemon): started with an argument vector, their first lines of standard
// output read to learn where they listen, ended by their pid.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace testing_support {

struct StartedHelper {
  pid_t pid = -1;
  std::vector<std::string> lines;  // the first lines of its standard output
};

// Starts args[0] (looked up on PATH when it holds no "/") and reads `lines`
// lines of its standard output. The program gets SIGTERM when the test
// program dies. Throws std::runtime_error when it cannot be started.
StartedHelper start_helper(const std::vector<std::string>& args, std::size_t lines);

// Sends SIGTERM and waits for the program's end.
void stop_helper(pid_t pid);

}  // namespace testing_support
