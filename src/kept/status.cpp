// How many delivered photos still lack a kept copy, without touching the
// network or the registry: the UI asks this whenever it shows a project.
#include <fmt/format.h>

#include <set>

#include "kept/kept_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace kept {
namespace fs = std::filesystem;

KeptStatus kept_status(std::string_view project_id, std::string_view title, const std::vector<std::string>& names) {
  auto places = kept_places();
  // Without a known place every name counts as missing, repeated ones included, and the label
  // stays empty.
  if (!places) return KeptStatus{std::nullopt, "", static_cast<std::uint32_t>(names.size())};

  const KeptFolders folders = read_kept_folders(places->registry);
  std::string name;
  if (auto found = folders.find(std::string(project_id)); found != folders.end()) {
    name = found->second;
  } else {
    // The proposed name is not reserved: another project may register it first, and a later call
    // then answers with a different one.
    name = unique_folder_name(folder_name_from_title(title), folders, project_id);
  }
  const fs::path folder = places->root / name;
  KeptStatus status{std::nullopt, fmt::format("ピクチャ/moravend/{}", name), 0};

  std::set<std::string> seen;
  std::vector<std::string> distinct;
  for (const auto& original : names) {
    std::string file = kept_file_name(original);
    // Photos that share a kept name count once: "A.png" and "a.jpg" both lower to "a.jpg", and the
    // first spelling, "A.jpg", is the one looked up.
    if (seen.insert(text::to_lower(file)).second) distinct.push_back(std::move(file));
  }

  std::error_code ec;
  // An error while looking also gives false, so a folder that cannot be examined is reported as
  // absent.
  if (!fs::is_directory(folder, ec)) {
    status.missing = static_cast<std::uint32_t>(distinct.size());
    return status;
  }
  status.folder = platform::path_to_text(folder);
  for (const auto& file : distinct) {
    std::error_code file_ec;
    if (!fs::is_regular_file(folder / file, file_ec)) ++status.missing;
  }
  return status;
}

}  // namespace kept
