// A child process that takes something a lock guards (a temporary file being
// written, a run's work folder) and, while holding it, either dies by SIGKILL
// at once, as a killed writer or run does, or holds on until released.
//
//   Holder killed(body, true);   // returns once the child is dead
//   Holder live(body, false);    // returns once the child holds
//   ...
//   live.release();              // the child's body goes on to its end
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/child.hpp"

namespace testing_support {

class Holder {
 public:
  // body takes what it holds, then calls hold(), which kills the child or
  // waits for the release, and returns its text.
  using Body = std::function<std::string(const std::function<void()>& hold)>;

  Holder(const Body& body, bool killed);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Lets a live child go on and waits for its text; a killed child's text
  // ("child failed: status 9").
  std::string release();

 private:
  int release_fd_ = -1;
  std::unique_ptr<Child> child_;
  std::string text_;
};

// A writer half-way through the temporary file at `temporary`, which it made
// and locks as the programs' writers do.
Holder::Body writes_temporary(const std::filesystem::path& temporary);

}  // namespace testing_support
