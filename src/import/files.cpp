#include "import/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace import {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Closes the descriptor once; a failing close is a failed write (NFS, quotas).
std::error_code close_checked(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

}  // namespace

std::error_code read_whole_file(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return ec;
  }
  out.clear();
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

std::error_code write_file_in_place(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  if (auto ec = write_all(fd, bytes)) {
    ::close(fd);
    return ec;
  }
  return close_checked(fd);
}

std::error_code replace_file_by_rename(const fs::path& target, std::string_view bytes) {
  struct stat target_st {};
  if (::stat(target.c_str(), &target_st) != 0) return last_error();
  // A short fixed pattern: a long target name cannot push the temporary name
  // past the file system's limit, and the leading "." keeps it out of indexes.
  std::string pattern = (target.parent_path() / ".moravend-XXXXXX.tmp").native();
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return last_error();
  const fs::path temp(pattern);
  std::error_code ec = write_all(fd, bytes);
  if (!ec && ::fchmod(fd, target_st.st_mode & 07777) != 0) ec = last_error();
  if (!ec) {
    ec = close_checked(fd);
  } else {
    ::close(fd);
  }
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  if (ec) ::unlink(temp.c_str());
  return ec;
}

bool is_same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::error_code copy_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec;
}

}  // namespace import
