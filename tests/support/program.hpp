// The built moravend-cli program run as a script would run it: started with the
// current (moved) environment, its two streams captured in files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace testing_support {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// How long one run may take before it is ended and counts as failed.
inline constexpr std::chrono::seconds kProgramLimit{240};

class Program {
 public:
  explicit Program(const std::vector<std::string>& args);
  // Another built program of this project (moravend-desk) the same way.
  Program(const std::string& program_name, const std::vector<std::string>& args);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the exit; code -1 when it did not exit normally or ran past
  // kProgramLimit (then ended, with a line saying so on its standard error).
  Outcome wait();
  // Waits at most `limit` for the exit, with the program's resource use (its
  // peak memory among them) in `usage`; none when it was still running (it is
  // then killed).
  std::optional<Outcome> wait_for(std::chrono::milliseconds limit, rusage& usage);

 private:
  std::string out_path() const { return (capture_ / "out").string(); }
  std::string err_path() const { return (capture_ / "err").string(); }

  TempDir capture_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
