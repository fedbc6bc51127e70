/*
 * Builds the index that matches photos to files: one walk below the originals folder groups the
 * paths of regular files under file_key, so a RAW file and a JPEG with the same stem share one
 * entry. Names that start with a dot or are not valid UTF-8 are left out. index_originals is the
 * same walk with nothing skipped. The extension test stands apart and looks only at the name.
 */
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

}  // namespace

Result<OriginalsIndex> index_originals_skipping(const fs::path& folder, const std::vector<fs::path>& skip_folders) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(fmt::format("元フォルダが見つかりません: {}", platform::path_to_text(folder)));
  }
  std::vector<Identity> skipped;
  for (const auto& s : skip_folders) {
    // Device and inode identify a folder however its path is spelled.
    struct stat st {};
    if (::stat(s.c_str(), &st) == 0) skipped.emplace_back(st.st_dev, st.st_ino);
  }

  OriginalsIndex index;
  // The first entry the walk cannot read ends the index: a partial index
  // would report photos as missing that are there.
  auto walked = platform::walk_folder(folder, platform::WalkErrors::stop, [&](const platform::WalkEntry& entry) {
    const struct stat& st = entry.status;
    if (S_ISDIR(st.st_mode)) {
      // True lets the walk enter the folder; only a skipped identity gives false.
      return std::find(skipped.begin(), skipped.end(), Identity{st.st_dev, st.st_ino}) == skipped.end();
    }
    if (!S_ISREG(st.st_mode)) return false;
    const std::string name = entry.path.filename().native();
    if (name.empty() || name.front() == '.' || !text::is_valid_utf8(name)) return false;
    index[file_key(name)].push_back(entry.path);
    return false;
  });
  if (!walked) return std::unexpected(walk_error(walked.error().path, walked.error().error));
  return index;
}

Result<OriginalsIndex> index_originals(const fs::path& folder) { return index_originals_skipping(folder, {}); }

bool is_raw_extension(const fs::path& path) {
  const std::string ext = path.extension().native();
  // The extension comes with its dot, so a size below 2 means none or a bare dot. The comparison
  // leaves the dot out: ".CR3" is tested as "cr3".
  if (ext.size() < 2 || !text::is_valid_utf8(ext)) return false;
  const std::string lower = text::ascii_lower(std::string_view(ext).substr(1));
  for (std::string_view raw : {"cr3", "cr2", "nef", "arw", "raf", "orf", "rw2", "dng"}) {
    if (lower == raw) return true;
  }
  return false;
}

}  // namespace import
