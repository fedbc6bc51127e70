#include "platform/platform.hpp"
#include "platform/files_internal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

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

// How often a writer makes its temporary file again after a sweep removed it
// between its creation and its lock; a sweep removes a name once, so a second
// attempt already succeeds unless sweeps keep coming.
constexpr int kCreateAttempts = 8;

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when path still names the file open at fd (no sweep removed it).
bool still_named(int fd, const fs::path& path) {
  struct stat open_st {};
  struct stat named_st {};
  return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &named_st) == 0 && same_inode(open_st, named_st);
}

// Takes fd's exclusive lock without waiting: true when it is held now; false
// with errno EWOULDBLOCK when another holder has it, or another errno.
bool take_lock_now(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Takes fd's exclusive lock, waiting as long as another holder keeps it.
std::error_code wait_for_lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// Takes fd's lock, waiting out a sweep that is looking at it. A file system
// without locks gives none to a sweep either, so the writer goes on without.
void hold_writer_lock(int fd) { (void)wait_for_lock(fd); }

// The lock of what path names, taken without waiting, when it is this user's,
// of the expected kind, free, and still under that name once locked: what a
// sweep may remove. None otherwise.
std::optional<FileLock> claim_unheld(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return std::nullopt;
  FileLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || st.st_uid != ::geteuid())
    return std::nullopt;
  if (!take_lock_now(fd) || !still_named(fd, path)) return std::nullopt;
  return lock;
}

// "{pid}-{16 hex digits}": the part of a temporary name that makes it one
// writer's own.
std::string writer_tag() { return fmt::format("{}-{}", ::getpid(), random_hex()); }

bool is_writer_tag(std::string_view tag) {
  const std::size_t dash = tag.find('-');
  if (dash == 0 || dash == std::string_view::npos || tag.size() - dash - 1 != 16) return false;
  const auto digits = tag.substr(0, dash);
  const auto hex = tag.substr(dash + 1);
  return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) &&
         std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "{name}.{tag}" with a non-empty name.
bool is_tagged(std::string_view stem) {
  const std::size_t dot = stem.rfind('.');
  return dot != std::string_view::npos && dot > 0 && is_writer_tag(stem.substr(dot + 1));
}

// A name made by unique_temporary_path or unique_part_path.
bool is_unique_temporary_name(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  constexpr std::string_view kPart = ".part";
  if (name.ends_with(kTmp)) return is_tagged(name.substr(0, name.size() - kTmp.size()));
  if (name.starts_with('.') && name.ends_with(kPart) && name.size() > 1 + kPart.size())
    return is_tagged(name.substr(1, name.size() - 1 - kPart.size()));
  return false;
}

// "{prefix}{name}{suffix}" beside target, the name shortened to the limit.
fs::path beside(const fs::path& target, std::string_view prefix, std::string_view suffix) {
  std::string name = target.filename().native();
  if (prefix.size() + name.size() + suffix.size() > kNameMax) name.resize(kNameMax - prefix.size() - suffix.size());
  return target.parent_path() / fmt::format("{}{}{}", prefix, name, suffix);
}

bool is_uuid_name(std::string_view name) {
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The names in folder; none when it cannot be read.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  return names;
}

}  // namespace

// A fixed name is opened without truncation and emptied only once its lock is
// held, so a second writer of that name never cuts the first one's file short.
std::expected<int, std::error_code> create_temporary(const fs::path& temporary, bool exclusive) {
  for (int attempt = 1;; ++attempt) {
    auto fd = open_plain_file(temporary, O_WRONLY | O_CREAT | O_NOFOLLOW | (exclusive ? O_EXCL : 0), 0666);
    if (!fd) return fd;
    hold_writer_lock(*fd);
    if (still_named(*fd, temporary)) {
      if (!exclusive && ::ftruncate(*fd, 0) != 0) {
        auto ec = last_error();
        ::close(*fd);
        return std::unexpected(ec);
      }
      return fd;
    }
    ::close(*fd);
    if (attempt == kCreateAttempts) return std::unexpected(std::error_code(ENOENT, std::system_category()));
  }
}

namespace {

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
  // The writer's lock outlives the checked close until the file is renamed or
  // removed, so a sweep never takes a finished file from under the rename.
  const int hold = ::dup(fd);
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
  if (hold >= 0) ::close(hold);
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
  return beside(target, "", fmt::format(".{}.tmp", writer_tag()));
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

namespace {

// The descriptor of the lock file (created 0600 when missing) or of the folder
// at lock_path, not yet locked.
std::expected<int, std::error_code> open_lock(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EISDIR) fd = ::open(lock_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

}  // namespace

std::expected<FileLock, std::error_code> lock_file(const fs::path& lock_path, const std::function<void()>& would_wait) {
  const auto fd = open_lock(lock_path);
  if (!fd) return std::unexpected(fd.error());
  FileLock lock(*fd);
  if (take_lock_now(*fd)) return lock;
  if (errno != EWOULDBLOCK) return std::unexpected(last_error());
  if (would_wait) would_wait();
  if (auto ec = wait_for_lock(*fd)) return std::unexpected(ec);
  return lock;
}

std::expected<std::optional<FileLock>, std::error_code> try_lock_file(const fs::path& lock_path) {
  const auto fd = open_lock(lock_path);
  if (!fd) return std::unexpected(fd.error());
  FileLock lock(*fd);
  if (take_lock_now(*fd)) return std::optional<FileLock>(std::move(lock));
  if (errno != EWOULDBLOCK) return std::unexpected(last_error());
  return std::optional<FileLock>();
}

fs::path unique_part_path(const fs::path& target) {
  return beside(target, ".", fmt::format(".{}.part", writer_tag()));
}

void sweep_temporary_files(const fs::path& folder) {
  for (const std::string& name : entry_names(folder)) {
    if (!is_unique_temporary_name(name)) continue;
    const fs::path path = folder / name;
    // Removed while the lock is held, so the writer of a name made afresh
    // (create_temporary) never loses it.
    if (auto lock = claim_unheld(path, false)) ::unlink(path.c_str());
  }
}

void sweep_private_folders() {
  if (auto data = data_folder()) {
    sweep_temporary_files(*data);
    std::error_code ec;
    for (fs::directory_iterator it(*data, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) sweep_temporary_files(it->path());
    }
  }
  if (auto state = state_folder()) sweep_temporary_files(*state);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

WorkFolder::~WorkFolder() { remove(); }

void WorkFolder::remove() {
  // Removed before the lock goes, so no sweep looks at a half-removed folder.
  if (!path_.empty()) remove_folder_tree(path_);
  path_.clear();
  lock_ = FileLock{};
}

std::expected<WorkFolder, std::string> start_work_folder(const fs::path& parent) {
  for (const std::string& name : entry_names(parent)) {
    if (!is_uuid_name(name)) continue;
    const fs::path stale = parent / name;
    if (auto lock = claim_unheld(stale, true)) remove_folder_tree(stale);
  }
  if (auto made = create_private_folders(parent); !made) return std::unexpected(made.error());
  for (int attempt = 1;; ++attempt) {
    const fs::path folder = parent / new_uuid();
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(error_text(last_error()));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Another start swept it before this one could lock it.
      if (errno == ENOENT && attempt < kCreateAttempts) continue;
      return std::unexpected(error_text(last_error()));
    }
    FileLock lock(fd);
    hold_writer_lock(fd);
    if (still_named(fd, folder)) return WorkFolder(folder, std::move(lock));
    if (attempt == kCreateAttempts) return std::unexpected(error_text(ENOENT));
  }
}

}  // namespace platform
