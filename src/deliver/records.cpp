// The per-project record of delivered files. Every addition reads, changes and
// rewrites the whole record under one process-wide lock and the lock of the
// records' folder, so additions from a delivery and from kept-copy downloads running at
// once, in this program or in the other one, are never lost.
#include <limits>
#include <mutex>
#include <set>

#include "deliver/deliver_internal.hpp"
#include "deliver/plan_cache.hpp"
#include "platform/platform.hpp"

namespace deliver {
namespace fs = std::filesystem;

namespace {

// The folder-delivered lock: one for all projects.
std::mutex& folder_delivered_lock() {
  static std::mutex m;
  return m;
}

std::optional<FileStamp> stamp_from(const json::Value& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  const auto& size = v[0];
  const auto& modified = v[1];
  if (!size.is_number_integer() || !modified.is_number_integer()) return std::nullopt;
  std::uint64_t s = 0;
  if (size.is_number_unsigned())
    s = size.get<std::uint64_t>();
  else if (size.get<std::int64_t>() >= 0)
    s = static_cast<std::uint64_t>(size.get<std::int64_t>());
  else
    return std::nullopt;
  std::int64_t m = 0;
  if (modified.is_number_unsigned()) {
    const auto u = modified.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    m = static_cast<std::int64_t>(u);
  } else {
    m = modified.get<std::int64_t>();
  }
  return FileStamp{s, m};
}

// The folder-delivered lock across processes: the lock of the records' folder
// itself, one for all projects like the process-wide one. An empty guard when
// it cannot be had (the write then fails on its own, silently, as every
// failure here does).
platform::FileLock lock_record(const fs::path& record_path) {
  if (!platform::create_private_folders(record_path.parent_path())) return {};
  auto lock = platform::lock_file(record_path.parent_path());
  return lock ? std::move(*lock) : platform::FileLock{};
}

}  // namespace

std::optional<fs::path> folder_delivered_path(std::string_view project_id) {
  return platform::data_record_path("folder-delivered", project_id, ".json");
}

DeliveryRecord read_folder_delivered(const fs::path& record_path) {
  auto bytes = platform::read_file(record_path);
  if (!bytes) return {};
  auto value = json::parse_value(*bytes);
  if (!value || !value->is_object()) return {};
  DeliveryRecord record;
  for (const auto& [path, entry] : value->items()) {
    auto stamp = stamp_from(entry);
    if (!stamp) return {};
    record[path] = *stamp;
  }
  return record;
}

void write_folder_delivered(const fs::path& record_path, const DeliveryRecord& record) {
  // Inside the data folder, which holds the session too: created private.
  if (!platform::create_private_folders(record_path.parent_path())) return;
  json::Value object = json::Value::object();
  for (const auto& [path, stamp] : record) object[path] = json::Value::array({stamp.first, stamp.second});
  // A temporary name of this writer's own, so two programs never write into one
  // temporary file. No flush to disk: a kept-copies download rewrites the
  // record once per photo, and the rename already keeps readers from a partial one.
  (void)platform::replace_file(record_path, json::compact(object), {.flush_to_disk = false});
}

void record_delivered_files(DeliverySnapshot snapshot, const records::FailureList& failed) {
  auto record_path = folder_delivered_path(snapshot.project_id);
  if (!record_path) return;
  std::set<std::string> failed_names;
  for (const auto& [name, reason] : failed) failed_names.insert(name);

  std::lock_guard lock(folder_delivered_lock());
  const platform::FileLock file_lock = lock_record(*record_path);
  DeliveryRecord record = read_folder_delivered(*record_path);
  for (const auto& row : snapshot.rows) {
    if (failed_names.contains(row.file_name)) continue;
    record[platform::path_to_text(row.path)] = FileStamp{row.size, row.modified};
  }
  write_folder_delivered(*record_path, record);
  drop_plan_data(snapshot.project_id);
}

void record_delivered_file(std::string_view project_id, const fs::path& path) {
  auto record_path = folder_delivered_path(project_id);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return;
  if (!record_path) return;

  std::lock_guard lock(folder_delivered_lock());
  const platform::FileLock file_lock = lock_record(*record_path);
  DeliveryRecord record = read_folder_delivered(*record_path);
  record[platform::path_to_text(path)] = FileStamp{size, modified_millis(written)};
  write_folder_delivered(*record_path, record);
}

void on_kept_file_saved(std::string_view project_id, const fs::path& path) { record_delivered_file(project_id, path); }

}  // namespace deliver
