// Faults that a test must not bring upon its own process: a file-size limit, a
// small private tmpfs standing in for a full disk, a second process writing at
// the same time. The body runs in a forked child; what it returns comes back
// as text.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Caps the size of any file this process writes, as a full disk would; writes
// beyond it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// How long a child's body may run, by default, before it is killed and counts
// as failed.
inline constexpr std::chrono::milliseconds kChildLimit{240'000};

// A forked child running one body; the body's text is read back by wait().
// The child leaves with _exit, so no destructor of the parent's objects (a
// TempDir, a stand-in) runs twice.

class Child {
 public:
  explicit Child(const std::function<std::string()>& body, std::chrono::milliseconds limit = kChildLimit);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The body's text, or "child failed: ..." when it threw, died or ran past
  // its limit.
  std::string wait();

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::chrono::milliseconds limit_;
};

// Runs body in a child and waits for its text.
std::string in_child(const std::function<std::string()>& body);

// Bodies that run at once in children of their own while this process probes
// what they write, over and over, until all of them have ended.
struct Race {
  std::vector<std::string> texts;  // each body's text, in order
  int probes = 0;
  int failed_probes = 0;  // probes that returned false
};
Race race_children(const std::vector<std::function<std::string()>>& bodies, const std::function<bool()>& probe);

// In a child only: gives the process a mount namespace of its own and mounts a
// tmpfs of the given size on folder (which must exist). False when this
// machine does not allow it (no privilege for namespaces or mounts).
bool mount_private_tmpfs(const std::filesystem::path& folder, std::size_t bytes);

}  // namespace testing_support
