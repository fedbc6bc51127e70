// How photos are matched to files and how the import names its folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace import {

// The index key of one file name: its stem (text before the last "."; the whole
// name when there is none or the only one comes first), A-Z lower-cased.
std::string file_key(std::string_view file_name);

// The key of a photo of the selection: the key of the last component of its
// original_filename ("/" and "\" both separate, as in the service's names), or
// the whole text lower-cased when it names no file.
std::string photo_key(std::string_view original_filename);

// The suffix of a chosen destination folder name: trimmed, characters unsafe in
// a file name replaced by "_", dots and spaces removed at both ends, cut to 40
// characters. Empty when nothing is left.
std::string folder_suffix(std::string_view dest_suffix);

// A project id made safe to stand inside one folder name: separators, the other
// characters refused by common file systems and control characters become "_".
// Ids made of letters, digits, "-" and "_" are unchanged.
std::string folder_name_part(std::string_view project_id);

// The folder given by the caller when it holds more than white space (taken as
// given), else a folder of that name beside the originals folder.
std::filesystem::path destination_folder(const std::optional<std::string>& dest_folder,
                                         const std::filesystem::path& originals_folder, const std::string& name);

}  // namespace import
