// Copies of the photographer's originals, shared by the import and the export
// of approved photos, and the one wording of a copy that failed.
#include <fmt/format.h>

#include "import/import_internal.hpp"
#include "platform/platform.hpp"

namespace import {

std::string copy_failed(const std::filesystem::path& source, std::string_view reason) {
  return fmt::format("コピー失敗 {}: {}", platform::path_to_text(source), reason);
}

Result<void> copy_original(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (auto copy_ec = platform::copy_file_replacing(source, target)) {
    return std::unexpected(copy_failed(source, platform::error_text(copy_ec)));
  }
  return {};
}

}  // namespace import
