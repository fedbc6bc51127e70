// Whole-file reads and writes inside the work folders of the new shoot and
// the delivery run, with the file system's own error text on failure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace process {

// The file's bytes, or the platform's description of what went wrong.
std::expected<std::string, std::string> read_work_file(const std::filesystem::path& path);

// Creates or truncates the file and writes all bytes; a short write (disk full)
// is an error, never a silently cut file.
std::expected<void, std::string> write_work_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder with its missing parents.
std::expected<void, std::string> create_work_folder(const std::filesystem::path& path);

// Removes a work folder with its contents; failures are ignored.
void remove_work_folder(const std::filesystem::path& path);

}  // namespace process
