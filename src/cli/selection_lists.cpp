// The lists that the publication subcommands build from the command line and
// from service replies: file names to request, delivery ids, approved rows.
#include "cli/cli.hpp"
#include "text/text.hpp"

namespace cli {

// Cuts the text at each comma: "a, b" gives "a", then " b", which is trimmed to "b". Names that
// contain a comma cannot be expressed.
std::vector<std::string> split_file_list(std::string_view files) {
  std::vector<std::string> names;
  for (;;) {
    std::size_t comma = files.find(',');
    // Without a further comma, substr up to npos takes the whole rest, so the last name passes
    // through this line before the loop ends.
    names.emplace_back(text::trim(files.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    files.remove_prefix(comma + 1);
  }
  return names;
}

std::vector<std::string> select_delivery_ids(const json::Value& deliveries,
                                             const std::optional<std::vector<std::string>>& files) {
  std::vector<std::string> ids;
  if (!deliveries.is_array()) return ids;
  for (const json::Value& delivery : deliveries) {
    if (!delivery.is_object()) continue;
    if (files) {
      // Stays empty when the delivery has no string file name, so only an empty wanted name
      // matches it.
      std::string name;
      if (auto it = delivery.find("original_filename"); it != delivery.end() && it->is_string()) {
        name = it->get<std::string>();
      }
      bool listed = false;
      for (const std::string& wanted : *files) listed = listed || wanted == name;
      if (!listed) continue;
    }
    // Ids of another type are dropped without an error; the caller sees only a shorter list.
    if (auto it = delivery.find("id"); it != delivery.end() && it->is_string()) ids.push_back(it->get<std::string>());
  }
  return ids;
}

records::SelectionPhoto make_approved_photo(const std::string& name) {
  records::SelectionPhoto photo;
  photo.original_filename = name;
  // This marks the row as chosen for the import; the remaining fields stay unset.
  photo.status = "keep";
  return photo;
}

std::vector<records::SelectionPhoto> make_approved_photos(const std::vector<std::string>& names) {
  std::vector<records::SelectionPhoto> photos;
  photos.reserve(names.size());
  for (const std::string& name : names) photos.push_back(make_approved_photo(name));
  return photos;
}

}  // namespace cli
