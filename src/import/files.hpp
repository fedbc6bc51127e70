// The file operations of the import and the export. Each returns the OS error
// code of its failure, so that callers can word the text themselves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace import {

// Reads the whole file into out.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out);

// Creates or truncates the file under its own name and writes the bytes.
std::error_code write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes to a temporary file beside the target and renames it over the
// target, so a failure never leaves a half-written file under the target's name.
// The new file takes the target's permission bits.
std::error_code replace_file_by_rename(const std::filesystem::path& target, std::string_view bytes);

// True when both paths exist and name one file (same device and inode), whatever
// their spelling, links or hard links.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies from over to, replacing a file there. REQUIRES: !is_same_file(from, to).
std::error_code copy_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace import
