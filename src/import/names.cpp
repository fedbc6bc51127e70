/*
 * Turns names from clients, services and users into index keys and folder names. Both the
 * originals and the selection's photos pass through file_key, which is what lets them match.
 * Folder names are cleaned as code points, not bytes, so one refused character becomes one "_".
 * Nothing here touches the disk.
 */
#include "import/import_internal.hpp"

#include <algorithm>
#include <vector>

#include "text/text.hpp"

namespace import {
namespace fs = std::filesystem;

namespace {

bool is_unsafe_name_char(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|': return true;
    // The control characters: U+0000 to U+001F and U+007F to U+009F.
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

std::u32string replace_unsafe(std::string_view s) {
  std::u32string chars = text::to_u32(s);
  for (auto& c : chars) {
    if (is_unsafe_name_char(c)) c = U'_';
  }
  return chars;
}

// The parent folder that a destination is placed into, by the rules of the
// paths that users type: trailing separators and "." components do not count
// ("photos/" and "photos/." both lie in the current folder), and a path with no
// parent (a root) puts the destination into the current folder.
fs::path parent_for_destination(const fs::path& originals) {
  std::vector<fs::path> parts;
  for (const auto& part : originals) {
    if (part.empty()) continue;
    // A leading "." is kept, so "./photos" puts the destination under ".".
    if (part == "." && !parts.empty()) continue;
    parts.push_back(part);
  }
  if (parts.empty()) return ".";
  const fs::path& last = parts.back();
  if (last == originals.root_path() || last == originals.root_directory() || last == originals.root_name()) return ".";
  parts.pop_back();
  // Stays empty for a single component such as "photos", and the destination is then a relative
  // path.
  fs::path parent;
  for (const auto& part : parts) parent /= part;
  return parent;
}

}  // namespace

std::string file_key(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A dot at position 0 starts a hidden name, not an extension: ".jpg" keeps its whole name as
  // key.
  if (dot == std::string_view::npos || dot == 0) return text::ascii_lower(file_name);
  return text::ascii_lower(file_name.substr(0, dot));
}

std::string photo_key(std::string_view original_filename) {
  std::string_view name = original_filename;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const auto sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name = name.substr(sep + 1);
  // These name no file, so the full text is the key: "a/.." stays "a/..".
  if (name.empty() || name == "." || name == "..") return text::ascii_lower(original_filename);
  return file_key(name);
}

std::string folder_suffix(std::string_view dest_suffix) {
  std::u32string chars = replace_unsafe(text::trim(dest_suffix));
  const auto is_edge = [](char32_t c) { return c == U'.' || c == U' '; };
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_edge(chars[begin])) ++begin;
  while (end > begin && is_edge(chars[end - 1])) --end;
  // Cut after the edges are stripped, so removed dots and spaces do not use up the 40.
  chars = chars.substr(begin, std::min<std::size_t>(end - begin, 40));
  return text::from_u32(chars);
}

std::string folder_name_part(std::string_view project_id) { return text::from_u32(replace_unsafe(project_id)); }

fs::path destination_folder(const std::optional<std::string>& dest_folder, const fs::path& originals_folder,
                            const std::string& name) {
  // Only the blank check trims; the folder itself is used with its spaces.
  if (dest_folder && !text::is_blank(*dest_folder)) return fs::path(*dest_folder);
  return parent_for_destination(originals_folder) / name;
}

}  // namespace import
