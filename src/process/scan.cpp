// The folder scan: which files of a folder tree are photos, in a stable order
// by file name. Links inside the tree are not followed, so the walk cannot
// loop, and anything the walk cannot read is skipped rather than failing it.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/platform.hpp"
#include "process/process_internal.hpp"
#include "text/text.hpp"

namespace process {

namespace fs = std::filesystem;

std::optional<records::ScanEntry> read_scan_entry(const WalkEntry& entry) {
  if (!entry.is_regular_file) return std::nullopt;
  const std::string name = entry.path.filename().native();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  if (name.starts_with('.')) return std::nullopt;
  if (name.find('.') == std::string::npos || !is_supported_extension(extension_of(name))) return std::nullopt;
  if (!entry.size) return std::nullopt;
  return records::ScanEntry{platform::path_to_text(entry.path), name, *entry.size};
}

std::vector<records::ScanEntry> collect_scan_entries(const fs::path& folder) {
  std::vector<records::ScanEntry> rows;
  std::error_code ec;
  // Depth-first: a subfolder's contents come right after the subfolder itself.
  std::vector<fs::directory_iterator> stack;
  stack.emplace_back(folder, ec);
  if (ec) return rows;
  while (!stack.empty()) {
    auto& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *it;
    it.increment(ec);
    if (ec) it = fs::directory_iterator();  // the rest of this folder cannot be read
    ec.clear();

    const fs::file_status status = entry.symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(status)) {
      fs::directory_iterator sub(entry.path(), ec);
      if (!ec) stack.push_back(std::move(sub));
      ec.clear();
      continue;
    }
    WalkEntry walk{entry.path(), fs::is_regular_file(status), std::nullopt};
    if (walk.is_regular_file) {
      const auto size = entry.file_size(ec);
      if (!ec) walk.size = size;
      ec.clear();
    }
    if (auto row = read_scan_entry(walk)) rows.push_back(std::move(*row));
  }
  return rows;
}

void sort_scan_entries_by_name(std::vector<records::ScanEntry>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const records::ScanEntry& a, const records::ScanEntry& b) { return a.file_name < b.file_name; });
}

Result<std::vector<records::ScanEntry>> scan_folder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec))
    return std::unexpected(fmt::format("フォルダが見つかりません: {}", folder));
  auto rows = collect_scan_entries(folder);
  sort_scan_entries_by_name(rows);
  return rows;
}

}  // namespace process
