/*
 * Writes a file whole, either straight to its path or to a second path that is then renamed over
 * the destination. replace_file writes through write_file_bytes, so a failed write gives the same
 * platform error text from both.
 */
#include "kept/files.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace kept {
namespace fs = std::filesystem;

std::expected<void, std::string> write_file_bytes(const fs::path& path, std::string_view bytes, bool flush_to_disk) {
  if (auto ec = platform::write_file(path, bytes, flush_to_disk)) return std::unexpected(platform::error_text(ec));
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& destination, const fs::path& part,
                                              std::string_view bytes, bool flush_to_disk) {
  std::error_code ignored;
  if (auto w = write_file_bytes(part, bytes, flush_to_disk); !w) {
    fs::remove(part, ignored);
    return w;
  }
  std::error_code ec;
  fs::rename(part, destination, ec);
  if (ec) {
    // The clean-up reports into ignored, so ec still holds the rename's error when its text is
    // made below.
    fs::remove(part, ignored);
    return std::unexpected(platform::error_text(ec));
  }
  return {};
}

}  // namespace kept
