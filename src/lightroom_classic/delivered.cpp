// The per-project record of delivered Lightroom photos: stem -> the
// develop-settings fingerprint the photo had when it was delivered. It is a
// convenience for the plan, so every failure is silent: a damaged record reads
// as empty and the next write replaces it.
#include <unordered_set>

#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "platform/platform.hpp"

namespace lightroom_classic {
namespace fs = std::filesystem;

namespace {

// What the delivery run appends to a file name when only the thumbnail of a
// delivered photo failed.
constexpr std::string_view kThumbSuffix = " (thumb)";

}  // namespace

std::string_view stem_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  return dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
}

std::optional<fs::path> classic_delivered_path(std::string_view project_id) {
  return platform::data_record_path("classic-delivered", project_id, ".json");
}

ClassicDeliveredMap read_classic_delivered(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return {};
  // The parser itself turns down a record with invalid UTF-8 in it.
  auto value = json::parse_value(*bytes);
  if (!value || !value->is_object()) return {};
  ClassicDeliveredMap map;
  map.reserve(value->size());
  for (const auto& [stem, fingerprint] : value->items()) {
    if (!fingerprint.is_string()) return {};
    map.emplace(stem, fingerprint.get<std::string>());
  }
  return map;
}

void write_classic_delivered(const fs::path& path, const ClassicDeliveredMap& map) {
  if (!path.has_parent_path()) return;
  // Inside the data folder, which holds the session too: created private.
  if (!platform::create_private_folders(path.parent_path())) return;
  json::Value object = json::Value::object();
  for (const auto& [stem, fingerprint] : map) object[stem] = fingerprint;
  platform::replace_file(path, json::compact(object));
}

void record_classic_delivered(std::string_view project_id, const ExportDone& done,
                              const records::FailureList& failures) {
  auto path = classic_delivered_path(project_id);
  if (!path) return;
  ClassicDeliveredMap record = read_classic_delivered(*path);

  std::unordered_set<std::string> failed_stems;
  for (const auto& [file, reason] : failures) {
    // The photo itself was delivered; only its thumbnail failed.
    if (std::string_view(file).ends_with(kThumbSuffix)) continue;
    failed_stems.emplace(stem_of(file));
  }
  for (const ExportedPhoto& photo : done.exported) {
    const std::string stem(stem_of(photo.name));
    if (failed_stems.contains(stem)) continue;
    if (photo.fingerprint)
      record[stem] = *photo.fingerprint;
    else
      record.erase(stem);
  }
  write_classic_delivered(*path, record);
}

}  // namespace lightroom_classic
