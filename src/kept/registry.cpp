// The registry of kept-copies folder names. Entries are only ever added; a
// project keeps its folder name for good, whatever its title becomes later.

#include <mutex>

#include "kept/kept_internal.hpp"
#include "platform/platform.hpp"

namespace kept {
namespace fs = std::filesystem;

namespace {

// Deliveries, kept-copy downloads and the folder plan (every two seconds from the
// UI) all resolve folders; without one lock around the read-modify-write two
// new projects registered at once would each write a registry lacking the
// other's entry.
std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

std::expected<void, std::string> write_registry(const fs::path& registry, const KeptFolders& folders) {
  json::Value object = json::Value::object();
  for (const auto& [id, name] : folders) object[id] = name;
  // A temporary name of this writer's own: the desktop program and the
  // command-line program never write into each other's temporary file.
  if (auto ec = platform::replace_file(registry, json::pretty(object)))
    return std::unexpected(platform::error_text(ec));
  return {};
}

}  // namespace

std::expected<KeptPlaces, std::string> kept_places() {
  auto pictures = platform::pictures_folder();
  if (!pictures) return std::unexpected("ピクチャのフォルダが見つかりません");
  auto data = platform::data_folder();
  if (!data) return std::unexpected("アプリのデータの置き場所が見つかりません");
  return KeptPlaces{*pictures / "moravend", *data / "kept-folders.json"};
}

KeptFolders read_kept_folders(const fs::path& registry) {
  auto bytes = platform::read_file(registry);
  if (!bytes) return {};
  auto value = json::parse_value(*bytes);
  if (!value || !value->is_object()) return {};
  KeptFolders folders;
  for (const auto& [id, name] : value->items()) {
    if (!name.is_string()) return {};
    folders[id] = name.get<std::string>();
  }
  return folders;
}

std::expected<fs::path, std::string> resolve_kept_folder(std::string_view project_id, std::string_view title) {
  auto places = kept_places();
  if (!places) return std::unexpected(places.error());

  std::lock_guard lock(registry_lock());
  KeptFolders folders = read_kept_folders(places->registry);
  if (auto found = folders.find(std::string(project_id)); found != folders.end()) {
    return places->root / found->second;
  }
  if (!places->registry.has_parent_path()) return std::unexpected("控えの置き場所が見つかりません");
  // The registry lies in the data folder beside the session; whoever makes
  // that folder first makes it private.
  if (auto made = platform::create_private_folders(places->registry.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  // Another program on this machine may be registering a project at this
  // moment: read again under the lock that both programs take, so neither
  // writes a registry lacking the other's entry.
  // The lock is the data folder's own, so no lock file lies beside the registry.
  auto file_lock = platform::lock_file(places->registry.parent_path());
  if (!file_lock) return std::unexpected(platform::error_text(file_lock.error()));
  folders = read_kept_folders(places->registry);
  if (auto found = folders.find(std::string(project_id)); found != folders.end()) {
    return places->root / found->second;
  }
  std::string name = unique_folder_name(folder_name_from_title(title), folders, project_id);
  folders[std::string(project_id)] = name;
  if (auto written = write_registry(places->registry, folders); !written) {
    return std::unexpected(written.error());
  }
  return places->root / name;
}

}  // namespace kept
