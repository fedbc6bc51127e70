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

#include <fmt/format.h>

namespace testing_support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  ::getrlimit(RLIMIT_FSIZE, &old_);
  rlimit capped = old_;
  capped.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &capped);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_handler_);
}

Child::Child(const std::function<std::string()>& body) {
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
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(read_fd_);
  read_fd_ = -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  pid_ = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("child failed: status {}", status);
  return text;
}

Child::~Child() {
  if (pid_ > 0) wait();
}

std::string in_child(const std::function<std::string()>& body) { return Child(body).wait(); }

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
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made here must not reach the parent's namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = fmt::format("size={}", bytes);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace testing_support
