// The listing of a folder's images on which both the delivery records and the
// folder plan rest. It reads metadata only, never image data.
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "deliver/deliver_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace deliver {
namespace fs = std::filesystem;

std::int64_t modified_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t modified_millis(fs::file_time_type t) {
  const auto system = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

std::optional<EntryStatus> entry_status(const struct stat& st) {
  EntryStatus status;
  if (S_ISREG(st.st_mode))
    status.type = fs::file_type::regular;
  else if (S_ISDIR(st.st_mode))
    status.type = fs::file_type::directory;
  else if (S_ISLNK(st.st_mode))
    status.type = fs::file_type::symlink;
  else
    status.type = fs::file_type::unknown;
  if (st.st_size < 0) return std::nullopt;
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Whole milliseconds truncated toward zero: before 1970 the nanoseconds lie
  // after the (negative) second, so the partial millisecond rounds up.
  const std::int64_t seconds = st.st_mtim.tv_sec;
  const std::int64_t nanos = st.st_mtim.tv_nsec;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  status.modified = seconds * 1000 + (seconds < 0 ? (nanos + 999'999) / 1'000'000 : nanos / 1'000'000);
  return status;
}

std::optional<ListingRow> read_listing_entry(const fs::path& path, const EntryStatus& status,
                                             std::string_view relative) {
  if (status.type != fs::file_type::regular) return std::nullopt;
  const std::string name = path.filename().native();
  if (!text::is_valid_utf8(name) || name.starts_with('.')) return std::nullopt;
  if (!is_supported_image_path(path)) return std::nullopt;
  return ListingRow{std::string(relative), name, path, status.size, status.modified, false};
}

std::vector<ListingRow> list_folder_images(const fs::path& folder) {
  std::vector<ListingRow> rows;
  // A folder that cannot be read is left out, the rest of the walk goes on.
  (void)platform::walk_folder(folder, platform::WalkErrors::skip, [&rows](const platform::WalkEntry& entry) {
    // The walk's one status call gives type, size and modified time together:
    // a folder of thousands of photos is listed every two seconds.
    const auto status = entry_status(entry.status);
    if (!status) return false;
    if (status->type == fs::file_type::regular) {
      if (auto row = read_listing_entry(entry.path, *status, platform::path_to_text(entry.relative))) {
        rows.push_back(std::move(*row));
      }
    }
    return status->type == fs::file_type::directory;
  });
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ListingRow& a, const ListingRow& b) { return a.relative_path < b.relative_path; });
  return rows;
}

std::map<std::string, FileStamp> listing_to_map(const std::vector<ListingRow>& rows) {
  std::map<std::string, FileStamp> map;
  for (const auto& row : rows) map[row.relative_path] = FileStamp{row.size, row.modified};
  return map;
}

DeliverySnapshot snapshot_delivery_folder(std::string_view project_id, const fs::path& folder,
                                          const std::optional<std::vector<std::string>>& only) {
  DeliverySnapshot snapshot{std::string(project_id), {}};
  for (auto& row : list_folder_images(folder)) {
    if (only && std::find(only->begin(), only->end(), row.relative_path) == only->end()) continue;
    snapshot.rows.push_back(SnapshotRow{std::move(row.file_name), std::move(row.path), row.size, row.modified});
  }
  return snapshot;
}

}  // namespace deliver
