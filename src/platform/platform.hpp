// The outside world of the programs on Linux, the ground floor that needs no
// other folder of ours: where the per-user folders are, how paths become text,
// fresh random names, starting other programs and the desktop's opener,
// threads that must not throw, the one way every module reads, replaces and
// locks files, and the session token at rest (the one HTTP transport is in
// http.hpp). Every root can be moved by the environment, so tests never touch
// a real home folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// ${XDG_DATA_HOME:-$HOME/.local/share}/moravend/desktop/data; none when neither
// variable gives an absolute path. Nothing is created.
std::optional<std::filesystem::path> data_folder();

// True for a non-empty id of ASCII letters, digits, "-" and "_" only: such an
// id names a file of its own without leaving its folder.
bool is_plain_id(std::string_view id);

// "{data folder}/{folder}/{id}{extension}", where a program keeps one record
// per project; none for an id that is not plain or without a data folder.
// Nothing is created.
std::optional<std::filesystem::path> data_record_path(std::string_view folder, std::string_view id,
                                                      std::string_view extension);

// ${XDG_STATE_HOME:-$HOME/.local/state}/moravend/desktop, where per-user secrets
// live; none when undetermined. Nothing is created.
std::optional<std::filesystem::path> state_folder();

// ${XDG_CONFIG_HOME:-$HOME/.config}, where desktop programs keep their
// settings; none when neither variable gives an absolute path. Nothing is created.
std::optional<std::filesystem::path> config_folder();

// The user's Pictures folder: XDG_PICTURES_DIR from the environment, then from
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Pictures; none without a home.
// Nothing is created.
std::optional<std::filesystem::path> pictures_folder();

// The system temp folder (TMPDIR moves it).
std::filesystem::path temp_folder();

// Creates the folder and its missing parents; new folders get mode 0700.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// A path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& p);

// A random version-4 UUID, 36 lower-case characters with hyphens.
std::string new_uuid();

// An error code as the user sees it: "{description} (os error {code})" for an
// operating-system code, the description alone for any other.
std::string error_text(const std::error_code& ec);
// The same for an errno value.
std::string error_text(int errno_value);

// ---- starting programs -----------------------------------------------------------

// A program to start with an argument vector, never through a shell. Its
// standard streams are /dev/null, so that it never holds a pipe that whoever
// reads this program's output waits on.
struct ProgramStart {
  std::string program;            // a path, or a name without "/" looked up in PATH
  std::vector<std::string> args;  // after the program's own name
  bool new_session = false;       // a session of its own: it outlives this program and its terminal
};

// Starts the program and does not wait for it; a thread of its own reaps it
// when it ends. The error is the start's own (ENOENT: no such program).
std::expected<void, std::error_code> start_program(const ProgramStart& start);

// How a program that was waited for ended: its exit status, or the signal
// that ended it.
struct ProgramEnd {
  std::optional<int> exit_status;
  std::optional<int> signal;
};

// Starts the program and waits at most `limit` for it: how it ended, or none
// when it still runs then (it is then reaped as start_program's are). The
// error is the start's own.
std::expected<std::optional<ProgramEnd>, std::error_code> run_program(const ProgramStart& start,
                                                                      std::chrono::milliseconds limit);

// ---- the desktop's opener -----------------------------------------------------------

// Folders and addresses are handed to xdg-open as its one argument.

// Shows a folder in the file manager: the absolute path goes to the opener,
// which is not waited for. The error is "フォルダを開けません: " and the start
// failure's text.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);
// How a caller shows a folder: open_folder for the programs; tests hand in
// their own so that no file manager starts.
using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Opens an address with the desktop's handler for its scheme, without waiting
// for the opener. An address that could read as an option is refused.
std::expected<void, std::string> open_url(const std::string& url);

// The same, waiting at most `within` for the opener's verdict: its failure is
// "xdg-open exited with status {}" or "xdg-open ended by signal {}"; an opener
// still running then (a handler that stays in front) counts as done.
std::expected<void, std::string> open_url_waiting(const std::string& url, std::chrono::milliseconds within);

// ---- threads that must not throw ----------------------------------------------

// Turns the text of an exception that reached a thread boundary into the
// caller's own wording; `what` is none for an exception not derived from
// std::exception.
using FaultText = std::function<std::string(std::optional<std::string_view> what)>;

// Runs body and answers its outcome; an exception escaping it becomes the
// error fault_text makes of it. Thread bodies and calls into code that may
// throw run through it, so that no exception crosses a module boundary.
std::expected<void, std::string> catch_fault(const std::function<void()>& body, const FaultText& fault_text);

// The same for a body with a result: its result, or the worded fault.
template <class T, class Body>
std::expected<T, std::string> catch_fault_as(Body&& body, const FaultText& fault_text) {
  std::optional<std::expected<T, std::string>> result;
  if (auto ran = catch_fault([&] { result.emplace(body()); }, fault_text); !ran) return std::unexpected(ran.error());
  return std::move(*result);
}

// Runs `work` on max(lanes, 1) threads that take items from a queue the work
// shares, and joins every thread before it returns. A lane that cannot be
// started leaves the queue to the lanes already running. The error is the
// first fault: a lane's exception, or the start failure when no lane started,
// each worded by fault_text.
std::expected<void, std::string> run_lanes(std::size_t lanes, const std::function<void()>& work,
                                           const FaultText& fault_text);

// Workers place each result into the slot of its position; once every worker
// has ended, the results in position order. An empty slot (a worker that ended
// without placing its result) gives the caller's empty_slot_error.
template <class T>
std::expected<std::vector<T>, std::string> collect_slots(std::vector<std::optional<T>>&& slots,
                                                         std::string_view empty_slot_error) {
  std::vector<T> results;
  results.reserve(slots.size());
  for (auto& slot : slots) {
    if (!slot) return std::unexpected(std::string(empty_slot_error));
    results.push_back(std::move(*slot));
  }
  return results;
}

// ---- files ------------------------------------------------------------------------

// The one way every module reads, writes, replaces, copies and locks files.
// Errors are the operating system's own codes; callers word their texts with
// platform::error_text. Nothing here throws.
//
// Ownership: a whole-file read returns the bytes by value; replace_file and
// copy_file_replacing own their temporary file from creation to rename and
// remove it on every failure, so no half-written file is left under either
// name. A FileLock owns its descriptor; the lock ends when the guard dies.

// The whole file, through links and from any kind of file (a FIFO waits for a
// writer; read_regular_file below never does).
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
// Something other than a plain file at options.temporary (a FIFO) is refused
// without waiting on it and left in place.
std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes,
                             const ReplaceOptions& options = {});

// Copies from to the temporary file beside to (options.temporary, else a
// unique one), streaming, and renames it over to when the whole content has
// arrived. On failure the temporary file is removed and the error is the real
// cause of the short copy (ENOSPC, EFBIG), never EIO for a short count. The
// copy takes the source's permission bits unless options.mode says otherwise.
// A source that is no plain file (a FIFO, a device) is refused (EINVAL) before
// anything waits on it or reads from it; so is one at options.temporary.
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

// The same lock taken only when it is free at once: none when another holder
// has it, and nothing waits. The error is the open's or the lock's own.
// REQUIRES: the folder that holds lock_path exists.
std::expected<std::optional<FileLock>, std::error_code> try_lock_file(const std::filesystem::path& lock_path);

// ---- the token at rest --------------------------------------------------------------

// Protection of the session token at rest: libsodium secretbox under a random
// per-user key kept in the state folder (token.key, 0600), so that a copied
// session.json alone does not give the token away.

// Standard base64 with padding; decoding is strict (no blanks, no other
// alphabet) and gives none for anything else.
std::string to_base64(std::string_view bytes);
std::optional<std::string> from_base64(std::string_view text);

// The token sealed and written as text ("sbox1:" and Base64 of nonce and box).
// Creates the key (and the state folder, 0700) on first need; the error is the
// platform's description of what failed.
std::expected<std::string, std::string> protect_token(std::string_view token);

// The token inside a text made by protect_token, or none when the text is not
// one or does not open under this user's key.
std::optional<std::string> unprotect_token(std::string_view stored);

// ---- what killed writers and runs leave ----------------------------------------

// Every temporary file that replace_file and copy_file_replacing create under a
// unique name is locked by its writer from its creation until it has been
// renamed into place or removed; the kernel drops the lock when the writer dies,
// however it dies. A sweep removes only what has no holder, so a live writer in
// this process or another never loses its file, and a pid that was reused says
// nothing either way.

// ".{name}.{pid}-{random}.part" beside target: the unique temporary name for a
// file whose format hides its temporary files behind a leading dot and a
// ".part" suffix. A long target name is shortened to fit the name limit.
std::filesystem::path unique_part_path(const std::filesystem::path& target);

// Removes, in folder (not below it), the files named by unique_temporary_path
// or unique_part_path that belong to this user and whose writer no longer holds
// them. Failures are ignored: what cannot be removed now is tried again at the
// next sweep.
void sweep_temporary_files(const std::filesystem::path& folder);

// The start-up sweep of both programs: sweep_temporary_files over the data
// folder, each folder directly inside it and the state folder.
void sweep_private_folders();

// A run's own work folder, "{parent}/{uuid}" (mode 0700), locked by the run for
// as long as the object lives. A normal or failed end removes it (remove() or
// the destructor); a killed run leaves it unlocked, and the next run of the
// same kind removes it when it starts its own.
class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(std::filesystem::path path, FileLock lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&& other) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder with its contents now and lets its lock go; failures
  // are ignored. Nothing happens for an empty or moved-from object.
  void remove();

 private:
  std::filesystem::path path_;
  FileLock lock_;
};

// Removes the work folders in parent whose run has ended without removing
// them (killed, or cut off), then creates and locks a fresh one there. Only
// folders named by a UUID, owned by this user and unlocked are removed. The
// error is the file system's description.
std::expected<WorkFolder, std::string> start_work_folder(const std::filesystem::path& parent);

}  // namespace platform

// ---- paths from outside and folder walks ------------------------------------------

namespace platform {

// The system calls read a path only up to its first NUL byte, so a text that
// holds one would quietly name another file (a shortened name, or a folder
// above the one meant). Every text from outside that becomes a path (a command
// argument, a command-line option, a name read from a file) passes through
// path_from_text before anything is done with it.

// "NUL文字を含むパスは使えません": the one refusal of such a text.
std::string nul_in_path_text();

// True when the text can name a file: it holds no NUL byte.
bool is_path_text(std::string_view text);

// The text as a path, or nul_in_path_text() when it holds a NUL byte.
std::expected<std::filesystem::path, std::string> path_from_text(std::string_view text);

// One entry met by walk_folder.
struct WalkEntry {
  std::filesystem::path path;      // the root as given, joined with the names below it
  std::filesystem::path relative;  // the names below the root
  struct stat status;              // of the entry itself: a link is not followed
};

// Where a walk could not go: the entry or folder, and the system's error.
struct WalkFault {
  std::filesystem::path path;
  std::error_code error;
};

// What a walk does with an entry or folder it cannot read: leave it out and
// go on, or end there with its fault.
enum class WalkErrors { skip, stop };

// Called with every entry below the root; for a folder, true enters it.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks the tree below root depth first: the entries of a folder in the order
// the file system lists them, each folder's contents right after the folder
// itself. The root may be a symbolic link; links below it are never followed.
// A folder is entered at most once per walk, whatever leads there again (a
// bind mount of a folder inside itself, one folder mounted at two places):
// folders are told apart by device and inode, the root's included. Each folder
// is opened relative to its parent's open handle, so a folder swapped for a
// link during the walk is not followed either.
// A root that cannot be opened, or whose text holds a NUL byte (EINVAL), is
// the fault in both modes; below it, `errors` decides, also for an entry whose
// whole path is longer than the system takes (ENAMETOOLONG). Holds one open handle
// per level of the folder being read.
std::expected<void, WalkFault> walk_folder(const std::filesystem::path& root, WalkErrors errors,
                                           const WalkVisitor& visit);

}  // namespace platform
