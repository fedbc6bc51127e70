// Which photos the client kept, and which kept photo a local file stands for
// (IMG_1-edit.jpg and IMG_1 (2).jpg are both versions of IMG_1).
#include <set>

#include "deliver/deliver_internal.hpp"
#include "text/text.hpp"

namespace deliver {

namespace {

// A kept stem counts as a prefix only when one of these follows it; otherwise img_10 would pass as
// a version of img_1.
bool is_version_separator(char c) { return c == ' ' || c == '(' || c == '-' || c == '.' || c == '_'; }

}  // namespace

// Cuts at the last dot, so "IMG_1.v2.CR3" gives "img_1.v2". Without a dot, rfind returns npos and
// the whole name stays.
std::string lower_stem(std::string_view name) { return text::to_lower(name.substr(0, name.rfind('.'))); }

std::vector<std::string> selection_keep_names(const std::vector<json::Value>& selections) {
  std::vector<std::string> names;
  std::set<std::string> stems;
  for (const auto& selection : selections) {
    if (!selection.is_object()) continue;
    const auto photos = selection.find("photos");
    if (photos == selection.end() || !photos->is_array()) continue;
    for (const auto& photo : *photos) {
      if (!photo.is_object()) continue;
      const auto name = photo.find("original_filename");
      const auto status = photo.find("status");
      if (name == photo.end() || !name->is_string()) continue;
      if (status == photo.end() || !status->is_string() || status->get<std::string>() != "keep") continue;
      const std::string& original = name->get_ref<const std::string&>();
      // The first spelling of a stem wins across all selections, and names keep the order in which
      // they were met.
      if (stems.insert(lower_stem(original)).second) names.push_back(original);
    }
  }
  return names;
}

// Compares bytes, so both sides must already be in the same case, as lower_stem gives them. An
// exact match is looked for first because the prefix search below skips stems of equal length.
std::optional<std::string> match_selection_stem(std::string_view stem, const std::vector<std::string>& kept_stems) {
  for (const auto& kept : kept_stems) {
    if (kept == stem) return kept;
  }
  const std::string* best = nullptr;
  for (const auto& kept : kept_stems) {
    // The size check also keeps stem[kept.size()] below within range.
    if (kept.size() >= stem.size() || !stem.starts_with(kept)) continue;
    if (!is_version_separator(stem[kept.size()])) continue;
    // The longest prefix wins: "img_0001-2 edit" belongs to "img_0001-2", not to "img_0001".
    if (best == nullptr || kept.size() >= best->size()) best = &kept;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace deliver
