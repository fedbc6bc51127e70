// Names of kept-copies folders and kept files. The rules follow what Windows
// accepts in a file name, so that the same photo gets the same name on every
// platform and folders copied between machines keep working.
#include <fmt/format.h>

#include <set>

#include "kept/kept_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace kept {
namespace {

constexpr std::string_view kDefaultFolderName = "撮影";
constexpr std::string_view kDefaultStem = "写真";
// Counted in characters, not bytes. The " (2)" that unique_folder_name may add comes after this
// cut, so a registered name can be longer.
constexpr std::size_t kMaxFolderNameChars = 80;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view drop_leading_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

// Trailing dots and white space, mixed in any order.
std::string_view drop_trailing_dots_and_blanks(std::string_view s) {
  // Taking dots off can bare a blank and the other way round, so both steps repeat until a pass
  // changes nothing: "a. ." becomes "a. " in the first pass and "a" in the second.
  for (;;) {
    std::string_view before = s;
    s = text::trim_end(s);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    if (s == before) return s;
  }
}

bool ends_with_jpeg_extension(std::string_view s) {
  std::string lower = text::ascii_lower(s);
  return lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

}  // namespace

std::string map_name_characters(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char32_t c : text::to_u32(input)) {
    if (is_control(c)) continue;
    switch (c) {
      case U'"': c = U'\u201D'; break;
      case U'*': c = U'\uFF0A'; break;
      case U'/': c = U'\uFF0F'; break;
      case U':': c = U'\uFF1A'; break;
      case U'<': c = U'\uFF1C'; break;
      case U'>': c = U'\uFF1E'; break;
      case U'?': c = U'\uFF1F'; break;
      case U'\\': c = U'\uFF3C'; break;
      case U'|': c = U'\uFF5C'; break;
      default: break;
    }
    text::append_utf8(out, c);
  }
  return out;
}

std::string trim_folder_name(std::string_view name) {
  std::string_view s = text::trim(name);
  // The front is not trimmed again after the dots are gone, so ". Wedding" gives " Wedding" with
  // its blank.
  s = drop_leading_dots(s);
  return std::string(drop_trailing_dots_and_blanks(s));
}

bool is_reserved_device_name(std::string_view name) {
  // Without a dot, find gives npos and substr takes the whole name. Blanks before the dot do not
  // count either: "nul .x" is compared as "NUL".
  std::string_view base = name.substr(0, name.find('.'));
  std::string upper(text::trim_end(base));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The size is checked first, so upper[3] exists, and "COM10" with its five characters is not
  // reserved.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

std::string folder_name_from_title(std::string_view title) {
  std::string name = trim_folder_name(map_name_characters(title));
  if (text::char_count(name) > kMaxFolderNameChars) {
    // The cut can leave a blank or a dot at the new end, which the first trim could not see.
    name = trim_folder_name(text::take_chars(name, kMaxFolderNameChars));
  }
  if (is_reserved_device_name(name)) return name + "_";
  if (name.empty()) return std::string(kDefaultFolderName);
  return name;
}

std::string unique_folder_name(std::string_view proposed, const KeptFolders& registry, std::string_view project_id) {
  std::set<std::string> taken;
  for (const auto& [id, folder] : registry) {
    if (id != project_id) taken.insert(text::to_lower(folder));
  }
  if (!taken.contains(text::to_lower(proposed))) return std::string(proposed);
  // The registry is finite, so some number is free and the loop ends. With "wedding" and "Wedding
  // (2)" taken, "Wedding" tries 2, finds it held and returns "Wedding (3)".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({})", proposed, n);
    if (!taken.contains(text::to_lower(candidate))) return candidate;
  }
}

std::string folder_label(const std::filesystem::path& folder) {
  // The last name in the path as a user reads it: "/x/Wedding/" and
  // "/x/Wedding/." end in Wedding; a path ending in ".." or a root has none.
  std::filesystem::path last;
  for (const auto& part : folder) {
    if (part.empty() || (part == "." && !last.empty())) continue;
    last = part;
  }
  const bool is_name =
      !last.empty() && last != "." && last != ".." && last != folder.root_name() && last != folder.root_directory();
  return fmt::format("ピクチャ/moravend/{}", is_name ? platform::path_to_text(last) : std::string());
}

std::string kept_file_name(std::string_view original_filename) {
  std::string_view last = original_filename;
  // Both separators count on every platform. The cut must come before the mapping, which would
  // turn them into full-width characters and pull the folder part into the file name.
  if (auto cut = last.find_last_of("/\\"); cut != std::string_view::npos) last.remove_prefix(cut + 1);
  std::string mapped = map_name_characters(last);
  // name, and later stem and extension, are views into mapped, so mapped must stay alive and
  // unchanged until the result is formatted.
  std::string_view name = drop_leading_dots(text::trim(mapped));

  std::string_view stem;
  std::string_view extension = ".jpg";
  std::size_t dot = name.rfind('.');
  // A name that passes this test holds a dot, so rfind cannot have given npos here. Any other
  // extension is replaced: "a.tar.gz" keeps the stem "a.tar" and gets ".jpg".
  if (ends_with_jpeg_extension(name)) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  } else if (dot != std::string_view::npos) {
    stem = name.substr(0, dot);
  } else {
    stem = name;
  }
  // Only the last dot splits the name, so "IMG_4...JPG" leaves the stem "IMG_4..", which becomes
  // "IMG_4" here.
  stem = drop_trailing_dots_and_blanks(stem);

  if (stem.empty()) return fmt::format("{}{}", kDefaultStem, extension);
  // The addition goes in front because the reserved check looks at the part before the first dot:
  // "con.txt.jpg" becomes "写真_con.txt.jpg", whose first part is no longer a device name.
  if (is_reserved_device_name(stem)) return fmt::format("{}_{}{}", kDefaultStem, stem, extension);
  return fmt::format("{}{}", stem, extension);
}

}  // namespace kept
