// The one way every module reads, writes, replaces, copies and locks files.
// Errors are the operating system's own codes; callers word their texts with
// platform::error_text. Nothing here throws.
//
// Ownership: a whole-file read returns the bytes by value; replace_file and
// copy_file_replacing own their temporary file from creation to rename and
// remove it on every failure, so no half-written file is left under either
// name. A FileLock owns its descriptor; the lock ends when the guard dies.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The file's bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// The same, with the error worded as the user sees it (platform::error_text).
std::expected<std::string, std::string> read_file_or_reason(const std::filesystem::path& path);

// The file's bytes, but only from a plain file reached without a symbolic link
// as its last component: a link gives ELOOP, and a FIFO, device or socket is
// refused (EINVAL) before anything is read from it, so a planted FIFO never
// blocks the caller.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path);

// Writes every byte to an open descriptor (retrying short writes and EINTR);
// the error is the one that stopped the write (ENOSPC, EFBIG), never a count.
std::error_code write_all(int fd, std::string_view bytes);

// Closes the descriptor; a failing close (a full disk noticed late) is an error.
std::error_code close_checked(int fd);

// Creates or truncates the file in place (mode 0666 less the umask) and writes
// every byte; with flush_to_disk the data is on disk before the call returns.
// For files that are written under their final name by design.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, bool flush_to_disk = false);

// "{name}.{pid}-{random}.tmp" beside target: a name no other writer, in this
// process or another, will choose. A long target name is shortened so the
// temporary name stays within the file system's limit.
std::filesystem::path unique_temporary_path(const std::filesystem::path& target);

struct ReplaceOptions {
  // The temporary name, where a file format names one (".part"); none: a
  // unique_temporary_path, so concurrent writers never share a temporary file.
  std::optional<std::filesystem::path> temporary;
  // Permission bits of the new file; none: 0666 less the umask.
  std::optional<mode_t> mode;
  // Take the permission bits of the file being replaced (it must exist).
  bool keep_target_mode = false;
  // fsync before the rename, so a crash never leaves an empty file under the
  // final name.
  bool flush_to_disk = true;
  // The first writer wins: an existing target is left as it is and the call
  // succeeds (the new file is linked into place, never renamed over).
  bool keep_existing = false;
};

// Writes bytes to the temporary file, flushes it and renames it over target.
// Readers of target see the old file or the new one, never a part of either.
// On any failure the temporary file is removed and target is left as it was.
std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes,
                             const ReplaceOptions& options = {});

// Copies from to the temporary file beside to (options.temporary, else a
// unique one), streaming, and renames it over to when the whole content has
// arrived. On failure the temporary file is removed and the error is the real
// cause of the short copy (ENOSPC, EFBIG), never EIO for a short count. The
// copy takes the source's permission bits unless options.mode says otherwise.
// REQUIRES: !is_same_file(from, to).
std::error_code copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                    const ReplaceOptions& options = {});

// True when both paths exist and name one file (same device and inode), whatever
// their spelling, links or hard links.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes a folder with its contents; failures are ignored.
void remove_folder_tree(const std::filesystem::path& folder);

// An exclusive advisory lock (flock) on a lock file or a folder, held until the guard is
// destroyed or moved from. It excludes holders in other processes (the
// command-line program and the desktop program) and in this process alike,
// since every lock_file call opens the file afresh. Lock files are never
// removed: removing one would let two holders lock two different files.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens the lock file (created with mode 0600 when missing) or the existing
// folder at lock_path and blocks until the lock is held. Locking a folder
// guards the files in it without a file of its own. When another holder has
// the lock, would_wait is called once, on this thread, before the wait begins.
// A symbolic link at lock_path is refused (ELOOP).
// REQUIRES: the folder that holds lock_path exists.
std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path& lock_path,
                                                   const std::function<void()>& would_wait = {});

}  // namespace platform
