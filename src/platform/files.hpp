// Whole-file reads and writes with the operating system's own error codes, for
// every module that reads an upload, writes a work file or replaces a record.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The file's bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes every byte to an open descriptor (retrying short writes and EINTR).
std::error_code write_all(int fd, std::string_view bytes);

// Closes the descriptor; a failing close (a full disk noticed late) is an error.
std::error_code close_checked(int fd);

// Creates or truncates the file (mode 0666 less the umask) and writes every
// byte; with flush_to_disk the data is on disk before the call returns, so a
// rename that follows never exposes an empty file after a crash.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, bool flush_to_disk = false);

}  // namespace platform
