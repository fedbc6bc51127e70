// Which files count as photos: the extension rules shared by the folder scan,
// the folder listing and the export of approved photos.
#pragma once

#include <filesystem>
#include <string_view>

namespace process {

// The text after the last "." of a file name; empty when there is none.
std::string_view extension_of(std::string_view file_name);

// jpg, jpeg, png, webp, heic, heif or avif after ASCII lower-casing.
bool is_supported_extension(std::string_view extension);

// heic, heif or avif after ASCII lower-casing: listed by the scan, refused by the decoder.
bool is_heif_extension(const std::filesystem::path& path);

}  // namespace process
