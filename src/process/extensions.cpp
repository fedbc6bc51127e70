#include "process/process_internal.hpp"

#include <array>

#include "text/text.hpp"

namespace process {

std::string_view extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return file_name.substr(dot + 1);
}

bool is_supported_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 7> kSupported = {"jpg", "jpeg", "png", "webp", "heic", "heif", "avif"};
  const std::string lower = text::ascii_lower(extension);
  for (auto e : kSupported) {
    if (lower == e) return true;
  }
  return false;
}

bool is_supported_image_path(const std::filesystem::path& path) {
  return is_supported_extension(extension_of(path.filename().native()));
}

bool is_heif_extension(const std::filesystem::path& path) {
  // The text after the last "." of the name, so ".heic" counts too (the
  // library's extension() sees none in a name that only starts with a dot).
  const std::string ext = text::ascii_lower(extension_of(path.filename().native()));
  return ext == "heic" || ext == "heif" || ext == "avif";
}

}  // namespace process
