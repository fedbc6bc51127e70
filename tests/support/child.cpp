/*
 * Runs pieces of a test in forked processes and brings back the text each one produces through a
 * pipe. Failures come back as text beginning "child failed", so callers compare strings and catch
 * nothing. The file also limits file sizes, races several children against a probe, and mounts a
 * private tmpfs.
 */
#include "support/child.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/helper_process.hpp"

namespace testing_support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
  // process.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  ::getrlimit(RLIMIT_FSIZE, &old_);
  rlimit capped = old_;
  // Only the soft limit drops; the hard limit stays, so the destructor can raise it again without
  // privileges.
  capped.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &capped);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_handler_);
}

Child::Child(const std::function<std::string()>& body, std::chrono::milliseconds limit) : limit_(limit) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = fmt::format("child failed: {}", e.what());
    } catch (...) {
      text = "child failed";
    }
    std::size_t done = 0;
    // A pipe may take only part of the text, so the loop goes on from what was written.
    while (done < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  read_fd_ = fds[0];
}

std::string Child::wait() {
  if (pid_ < 0) return "child failed: cannot fork";
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  std::string text;
  // Read before waiting for the exit: a child whose text overfills the pipe would otherwise block
  // in write and never end.
  const bool ended = read_to_end(read_fd_, deadline, text);
  ::close(read_fd_);
  read_fd_ = -1;
  // Clearing pid_ keeps the destructor from waiting a second time.
  const pid_t pid = std::exchange(pid_, -1);
  // Reading and exiting share one deadline: with a limit of 5000 ms and 4200 ms spent reading, 800
  // ms remain.
  auto status = ended ? wait_for_exit(pid, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now()))
                      : std::nullopt;
  if (!status) {
    end_process(pid, 0ms);
    return fmt::format("child failed: no answer within {} ms", limit_.count());
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return fmt::format("child failed: status {}", *status);
  return text;
}

Child::~Child() {
  if (pid_ > 0) wait();
}

std::string in_child(const std::function<std::string()>& body) { return Child(body).wait(); }

// Starts every child before the waiter thread, then probes on the calling thread until all are
// collected. The texts keep the order of the bodies. Probes can be 0 if the children finish first.
Race race_children(const std::vector<std::function<std::string()>>& bodies, const std::function<bool()>& probe) {
  std::vector<std::unique_ptr<Child>> children;
  for (const auto& body : bodies) children.push_back(std::make_unique<Child>(body));
  Race race;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    for (auto& child : children) race.texts.push_back(child->wait());
    done = true;
  });
  while (!done) {
    ++race.probes;
    if (!probe()) ++race.failed_probes;
  }
  waiter.join();
  return race;
}

bool mount_private_tmpfs(const std::filesystem::path& folder, std::size_t bytes) {
  // Moves the calling process itself into a new mount namespace, which needs privileges; false
  // means it was refused.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made here must not reach the parent's namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = fmt::format("size={}", bytes);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace testing_support
