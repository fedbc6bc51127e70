#include "support/holder.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "platform/files_internal.hpp"
#include "platform/platform.hpp"

namespace testing_support {

Holder::Holder(const Body& body, bool killed) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw std::runtime_error("pipe failed");
  }
  child_ = std::make_unique<Child>([&]() -> std::string {
    ::close(ready[0]);
    ::close(release[1]);
    ::alarm(60);  // a parent that never releases does not leave this child behind
    return body([&] {
      if (killed) ::raise(SIGKILL);
      (void)!::write(ready[1], "x", 1);
      char byte = 0;
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {}
    });
  });
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  // The child's end closes when it dies; a byte comes when it holds.
  char byte = 0;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {}
  ::close(ready[0]);
  if (killed) text_ = child_->wait();
}

Holder::~Holder() { release(); }

std::string Holder::release() {
  if (release_fd_ >= 0) {
    // A byte, not the end of the pipe: children forked later hold copies of
    // this end. Only a child still holding reads it.
    if (text_.empty()) {
      std::signal(SIGPIPE, SIG_IGN);  // a child that died early fails the test, not this process
      (void)!::write(release_fd_, "x", 1);
    }
    ::close(release_fd_);
    release_fd_ = -1;
  }
  if (text_.empty()) text_ = child_->wait();
  return text_;
}

Holder::Body writes_temporary(const std::filesystem::path& temporary) {
  return [temporary](const std::function<void()>& hold) -> std::string {
    auto fd = platform::create_temporary(temporary, true);
    if (!fd) return platform::error_text(fd.error());
    (void)platform::write_all(*fd, "the first half of what it writes");
    hold();
    return "ok";
  };
}

}  // namespace testing_support
