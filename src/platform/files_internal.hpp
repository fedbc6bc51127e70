// The writer's side of the temporary files that a sweep may remove, beyond the
// public header: tests play a writer that dies half-way with it.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

// Creates the temporary file as replace_file and copy_file_replacing create
// theirs (exclusively for a unique name; a caller's fixed name is truncated,
// but only when a plain file holds it) and locks it before a byte is written.
// The lock lasts as long as the descriptor (and its duplicates) stays open.
std::expected<int, std::error_code> create_temporary(const std::filesystem::path& temporary, bool exclusive);

}  // namespace platform
