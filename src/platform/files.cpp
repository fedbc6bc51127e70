#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Longest file name the file systems in use take, in bytes.
constexpr std::size_t kNameMax = 255;

std::expected<std::string, std::error_code> read_open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string random_hex() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // No entropy yet (very early boot): the pid and the clock still separate writers.
    value = static_cast<std::uint64_t>(::getpid()) ^ static_cast<std::uint64_t>(::time(nullptr)) ^
            reinterpret_cast<std::uintptr_t>(&value);
  }
  return fmt::format("{:016x}", value);
}

// Opens path for a plain file only: O_NONBLOCK keeps the open of a FIFO from
// waiting for its other end, and anything but a plain file is refused (EINVAL)
// before a byte moves. The descriptor is blocking again when it is returned.
std::expected<int, std::error_code> open_plain_file(const fs::path& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  std::error_code ec;
  if (::fstat(fd, &st) != 0) {
    ec = last_error();
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::error_code(EINVAL, std::system_category());
  } else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ec = last_error();
  }
  if (ec) {
    ::close(fd);
    return std::unexpected(ec);
  }
  return fd;
}

// Creates the temporary file: exclusively for a unique name, so an existing
// file of that name is never written through; a caller's fixed name is
// truncated, but only when a plain file holds it.
std::expected<int, std::error_code> create_temporary(const fs::path& temporary, bool exclusive) {
  return open_plain_file(temporary, O_WRONLY | O_CREAT | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC), 0666);
}

// Streams the rest of in to out. Each short count is followed by another call,
// which reports the real reason the copy stopped.
std::error_code copy_descriptor(int in, int out) {
  bool plain_copy = false;
  std::uint64_t copied = 0;
  while (!plain_copy) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      plain_copy = true;
      break;
    }
    return last_error();
  }
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    if (auto ec = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return ec;
  }
}

// Flushes and closes fd, then puts temporary in place of target; removes
// temporary on any failure. fd is closed in every case.
std::error_code finish_temporary(int fd, std::error_code ec, const ReplaceOptions& options, const fs::path& temporary,
                                 const fs::path& target) {
  if (!ec && options.flush_to_disk && ::fsync(fd) != 0) ec = last_error();
  if (ec) {
    ::close(fd);
  } else {
    ec = close_checked(fd);
  }
  bool renamed = false;
  if (!ec && options.keep_existing) {
    if (::link(temporary.c_str(), target.c_str()) != 0 && errno != EEXIST) {
      // A file system without hard links: a rename still never shows half a file.
      renamed = ::rename(temporary.c_str(), target.c_str()) == 0;
      if (!renamed) ec = last_error();
    }
  } else if (!ec) {
    renamed = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!renamed) ec = last_error();
  }
  if (!renamed) ::unlink(temporary.c_str());
  return ec;
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return read_open_file(fd);
}

std::expected<std::string, std::string> read_file_or_reason(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(error_text(bytes.error()));
  return std::move(*bytes);
}

std::expected<std::string, std::error_code> read_regular_file(const fs::path& path) {
  auto fd = open_plain_file(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  return read_open_file(*fd);
}

std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code close_checked(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

std::error_code write_file(const fs::path& path, std::string_view bytes, bool flush_to_disk) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, bytes);
  if (!ec && flush_to_disk && ::fsync(fd) != 0) ec = last_error();
  if (ec) {
    ::close(fd);
    return ec;
  }
  return close_checked(fd);
}

fs::path unique_temporary_path(const fs::path& target) {
  const std::string suffix = fmt::format(".{}-{}.tmp", ::getpid(), random_hex());
  std::string name = target.filename().native();
  if (name.size() + suffix.size() > kNameMax) name.resize(kNameMax - suffix.size());
  return target.parent_path() / (name + suffix);
}

std::error_code replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
  std::optional<mode_t> mode = options.mode;
  if (options.keep_target_mode) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return last_error();
    mode = st.st_mode & 07777;
  }
  const bool caller_named = options.temporary.has_value();
  const fs::path temporary = caller_named ? *options.temporary : unique_temporary_path(target);
  const auto created = create_temporary(temporary, !caller_named);
  if (!created) return created.error();
  const int fd = *created;
  std::error_code ec;
  // fchmod, not the open's mode: the umask must not widen or narrow what the
  // caller asked for, and a reused ".part" keeps no older mode.
  if (mode && ::fchmod(fd, *mode) != 0) ec = last_error();
  if (!ec) ec = write_all(fd, bytes);
  return finish_temporary(fd, ec, options, temporary, target);
}

std::error_code copy_file_replacing(const fs::path& from, const fs::path& to, const ReplaceOptions& options) {
  // Only a plain file is copied, and only over a plain file (or nothing): a
  // folder at the target is not replaced by a rename.
  const auto opened = open_plain_file(from, O_RDONLY);
  if (!opened) return opened.error();
  const int in = *opened;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    auto ec = last_error();
    ::close(in);
    return ec;
  }
  struct stat target_st {};
  if (::stat(to.c_str(), &target_st) == 0 && !S_ISREG(target_st.st_mode)) {
    ::close(in);
    return std::error_code(EINVAL, std::system_category());
  }
  const bool caller_named = options.temporary.has_value();
  const fs::path temporary = caller_named ? *options.temporary : unique_temporary_path(to);
  const auto created = create_temporary(temporary, !caller_named);
  if (!created) {
    ::close(in);
    return created.error();
  }
  const int out = *created;
  std::error_code ec;
  if (::fchmod(out, options.mode.value_or(st.st_mode & 07777)) != 0) ec = last_error();
  if (!ec) ec = copy_descriptor(in, out);
  ::close(in);
  return finish_temporary(out, ec, options, temporary, to);
}

bool is_same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void remove_folder_tree(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileLock, std::error_code> lock_file(const fs::path& lock_path, const std::function<void()>& would_wait) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EISDIR) fd = ::open(lock_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  FileLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return std::unexpected(last_error());
  if (would_wait) would_wait();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return lock;
}

}  // namespace platform
