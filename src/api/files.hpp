// Reading a local file that is to be uploaded, whole, into memory.
#pragma once

#include <filesystem>
#include <string>

#include "api/api.hpp"

namespace api {

// The file's bytes, or the file system's error text unchanged.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace api
