// Whole-file writes with the operating system's own error texts, for the files
// this module and the delivery records replace by renaming.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kept {

// Creates or truncates path and writes bytes; with flush_to_disk the data is on
// disk before the call returns, so a rename that follows never exposes an empty
// file after a crash.
std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes,
                                                  bool flush_to_disk);

// Writes bytes to part, then renames part over destination. Any failure removes
// part again, so nothing half-written is left under either name.
std::expected<void, std::string> replace_file(const std::filesystem::path& destination,
                                              const std::filesystem::path& part, std::string_view bytes,
                                              bool flush_to_disk);

}  // namespace kept
