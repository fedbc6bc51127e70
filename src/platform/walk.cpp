// Texts from outside that become paths, and the one folder walk every module
// uses. The walk never enters a folder twice: a NUL byte in the root's text, a
// bind mount of a folder inside itself or a link swapped in during the walk
// would otherwise send it round the same folder until memory runs out.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace platform {
namespace fs = std::filesystem;

std::string nul_in_path_text() { return "NUL文字を含むパスは使えません"; }

bool is_path_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }

std::expected<fs::path, std::string> path_from_text(std::string_view text) {
  if (!is_path_text(text)) return std::unexpected(nul_in_path_text());
  return fs::path(text);
}

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, CloseDir>;

// A folder being read: its open handle and where it lies.
struct Level {
  OpenDir dir;
  fs::path path;
  fs::path relative;
};

using Identity = std::pair<dev_t, ino_t>;

// The walk's state: the open folders from the root down, and every folder
// entered so far.
class Walk {
 public:
  Walk(WalkErrors errors, const WalkVisitor& visit) : errors_(errors), visit_(visit) {}

  std::expected<void, WalkFault> run(const fs::path& root) {
    if (!is_path_text(root.native())) return std::unexpected(WalkFault{root, {EINVAL, std::system_category()}});
    // The root itself may be a link: the caller named it.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(WalkFault{root, last_error()});
    if (auto entered = enter(fd, root, fs::path()); !entered) return std::unexpected(WalkFault{root, entered.error()});
    while (!levels_.empty()) {
      if (auto stepped = step(); !stepped && errors_ == WalkErrors::stop) return std::unexpected(stepped.error());
    }
    return {};
  }

 private:
  // Takes over fd and reads it next, unless its folder was entered before.
  // The identity comes from the open handle itself, so what is read is what
  // was compared.
  std::expected<void, std::error_code> enter(int fd, fs::path path, fs::path relative) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (!entered_.emplace(st.st_dev, st.st_ino).second) {
      ::close(fd);
      return {};
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    levels_.push_back({OpenDir(dir), std::move(path), std::move(relative)});
    return {};
  }

  // One entry of the deepest open folder; its end closes it. The fault, if
  // any, is the entry's or the folder's (skipped entries are faults too).
  std::expected<void, WalkFault> step() {
    Level& level = levels_.back();
    errno = 0;
    const dirent* found = ::readdir(level.dir.get());
    if (found == nullptr) {
      const int read_error = errno;
      WalkFault fault{std::move(level.path), {read_error, std::system_category()}};
      levels_.pop_back();
      if (read_error != 0) return std::unexpected(std::move(fault));
      return {};
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") return {};

    // enter() below may move `level`; only its handle's number is kept.
    const int parent = ::dirfd(level.dir.get());
    WalkEntry entry{level.path / name, level.relative / name, {}};
    // Callers use the whole path afterwards: one the system cannot take is
    // no use to them, though the walk itself could still reach it.
    if (entry.path.native().size() >= PATH_MAX) {
      return std::unexpected(WalkFault{std::move(entry.path), {ENAMETOOLONG, std::system_category()}});
    }
    if (::fstatat(parent, found->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(WalkFault{std::move(entry.path), last_error()});
    }
    const bool wanted = visit_(entry);
    if (!S_ISDIR(entry.status.st_mode) || !wanted) return {};
    // A folder met again is left out before it is opened; the identity of
    // the opened handle is checked once more in enter().
    if (entered_.contains({entry.status.st_dev, entry.status.st_ino})) return {};
    const int fd = ::openat(parent, found->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(WalkFault{std::move(entry.path), last_error()});
    if (auto entered = enter(fd, entry.path, std::move(entry.relative)); !entered) {
      return std::unexpected(WalkFault{std::move(entry.path), entered.error()});
    }
    return {};
  }

  WalkErrors errors_;
  const WalkVisitor& visit_;
  std::vector<Level> levels_;
  std::set<Identity> entered_;
};

}  // namespace

std::expected<void, WalkFault> walk_folder(const fs::path& root, WalkErrors errors, const WalkVisitor& visit) {
  return Walk(errors, visit).run(root);
}

}  // namespace platform
