/*
 * Picks the names of approved photos out of a reply and copies the matching image files into one
 * folder. The names from approved_names go to export_approved, which looks each one up in an index
 * of the originals folder. A name without an image file is reported as missing, while a failed
 * copy ends the export with an error.
 */
#include <algorithm>

#include "import/import_internal.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"

namespace import {
namespace fs = std::filesystem;

std::vector<std::string> approved_names(const std::vector<json::Value>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto status = item.find("status");
    const auto name = item.find("original_filename");
    // The status must match exactly, including case. Repeated names are kept.
    if (status == item.end() || !status->is_string() || status->get_ref<const std::string&>() != "approved") continue;
    if (name == item.end() || !name->is_string()) continue;
    names.push_back(name->get<std::string>());
  }
  return names;
}

Result<ImportResult> export_approved(std::string_view project_id, const std::vector<std::string>& names,
                                     const fs::path& originals_folder, const std::optional<std::string>& dest_folder) {
  // Indexing comes first, so a bad originals folder fails before a destination is created.
  auto index = index_originals(originals_folder);
  if (!index) return std::unexpected(index.error());
  const fs::path dest =
      destination_folder(dest_folder, originals_folder, "moravend_ok_" + folder_name_part(project_id));
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(platform::error_text(ec));

  ImportResult result;
  result.dest = platform::path_to_text(dest);
  result.keep_total = names.size();
  for (const auto& name : names) {
    const auto found = index->find(photo_key(name));
    std::vector<fs::path> images;
    if (found != index->end()) {
      std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(images),
                   process::is_supported_image_path);
    }
    // A name whose only file is a raw one, such as IMG_1.CR3, counts as missing too.
    if (images.empty()) {
      result.missing.push_back(name);
      continue;
    }
    for (const auto& source : images) {
      // Subfolders are dropped: sub/IMG_2.HEIC lands directly in the destination.
      const fs::path target = dest / source.filename();
      // Already in the destination (by any spelling of its path): copying it
      // over itself would only risk the file.
      if (platform::is_same_file(source, target)) continue;
      // Files copied before the failure stay in place.
      if (auto copied = copy_original(source, target); !copied) return std::unexpected(copied.error());
    }
    // Counts names, not files: a name with two images adds one.
    ++result.copied;
  }
  return result;
}

}  // namespace import
