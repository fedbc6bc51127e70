/*
 * Wraps the platform's file helpers and some system calls so that a failure comes back as an error
 * code, with errno read straight after the failing call. The functions share no state. Replacing a
 * file is a chain whose first error skips the later steps and is the one returned.
 */
#include "import/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace import {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code read_whole_file(const fs::path& path, std::string& out) {
  auto bytes = platform::read_file(path);
  if (!bytes) return bytes.error();
  out = std::move(*bytes);
  return {};
}

std::error_code write_file_in_place(const fs::path& path, std::string_view bytes) {
  return platform::write_file(path, bytes);
}

std::error_code replace_file_by_rename(const fs::path& target, std::string_view bytes) {
  struct stat target_st {};
  // The target must already exist: its mode is needed below.
  if (::stat(target.c_str(), &target_st) != 0) return last_error();
  // A short fixed pattern: a long target name cannot push the temporary name
  // past the file system's limit, and the leading "." keeps it out of indexes.
  std::string pattern = (target.parent_path() / ".moravend-XXXXXX.tmp").native();
  // The 4 is the length of ".tmp"; mkstemps fills in the X's inside pattern itself, so temp is
  // built afterwards.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return last_error();
  const fs::path temp(pattern);
  std::error_code ec = platform::write_all(fd, bytes);
  if (!ec && ::fchmod(fd, target_st.st_mode & 07777) != 0) ec = last_error();
  if (!ec) {
    // A write error may surface only at close, so the rename waits for it.
    ec = platform::close_checked(fd);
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
  // Inode numbers are unique only within one device.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::error_code copy_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec;
}

}  // namespace import
