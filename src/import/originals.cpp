#include "import/import_internal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "text/text.hpp"

namespace import {
namespace fs = std::filesystem;

namespace {

using Identity = std::pair<dev_t, ino_t>;

std::string walk_error(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", platform::path_to_text(path), platform::error_text(ec));
}

struct OpenFolder {
  fs::path path;
  fs::directory_iterator next;
};

}  // namespace

Result<OriginalsIndex> index_originals_skipping(const fs::path& folder, const std::vector<fs::path>& skip_folders) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(fmt::format("元フォルダが見つかりません: {}", platform::path_to_text(folder)));
  }
  std::vector<Identity> skipped;
  for (const auto& s : skip_folders) {
    struct stat st {};
    if (::stat(s.c_str(), &st) == 0) skipped.emplace_back(st.st_dev, st.st_ino);
  }

  OriginalsIndex index;
  // An explicit stack instead of recursion: the depth of the tree is the
  // user's, the depth of our call stack is not.
  std::vector<OpenFolder> stack;
  stack.push_back({folder, fs::directory_iterator(folder, ec)});
  if (ec) return std::unexpected(walk_error(folder, ec));
  while (!stack.empty()) {
    OpenFolder& top = stack.back();
    if (top.next == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *top.next;
    top.next.increment(ec);
    if (ec) return std::unexpected(walk_error(top.path, ec));

    // One status call gives both the type (links not followed) and the
    // identity that skipped folders are compared by.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) {
      return std::unexpected(walk_error(entry.path(), {errno, std::system_category()}));
    }
    if (S_ISDIR(st.st_mode)) {
      if (std::find(skipped.begin(), skipped.end(), Identity{st.st_dev, st.st_ino}) != skipped.end()) continue;
      // Its contents come before the rest of its parent: depth first.
      fs::directory_iterator inner(entry.path(), ec);
      if (ec) return std::unexpected(walk_error(entry.path(), ec));
      stack.push_back({entry.path(), std::move(inner)});
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string name = entry.path().filename().native();
    if (name.empty() || name.front() == '.' || !text::is_valid_utf8(name)) continue;
    index[file_key(name)].push_back(entry.path());
  }
  return index;
}

Result<OriginalsIndex> index_originals(const fs::path& folder) { return index_originals_skipping(folder, {}); }

bool is_raw_extension(const fs::path& path) {
  const std::string ext = path.extension().native();
  if (ext.size() < 2 || !text::is_valid_utf8(ext)) return false;
  const std::string lower = text::ascii_lower(std::string_view(ext).substr(1));
  for (std::string_view raw : {"cr3", "cr2", "nef", "arw", "raf", "orf", "rw2", "dng"}) {
    if (lower == raw) return true;
  }
  return false;
}

}  // namespace import
