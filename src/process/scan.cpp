// The folder scan: which files of a folder tree are photos, in a stable order
// by file name. Links inside the tree are not followed and no folder is
// entered twice, so the walk cannot loop, and anything the walk cannot read is
// skipped rather than failing it.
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
  if (!is_supported_image_path(entry.path)) return std::nullopt;
  if (!entry.size) return std::nullopt;
  return records::ScanEntry{platform::path_to_text(entry.path), name, *entry.size};
}

std::vector<records::ScanEntry> collect_scan_entries(const fs::path& folder) {
  std::vector<records::ScanEntry> rows;
  // What the walk cannot read is left out, the root included: an unreadable
  // folder lists nothing.
  (void)platform::walk_folder(folder, platform::WalkErrors::skip, [&rows](const platform::WalkEntry& entry) {
    const bool regular = S_ISREG(entry.status.st_mode);
    WalkEntry walk{entry.path, regular, std::nullopt};
    if (regular && entry.status.st_size >= 0) walk.size = static_cast<std::uint64_t>(entry.status.st_size);
    if (auto row = read_scan_entry(walk)) rows.push_back(std::move(*row));
    return true;
  });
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
