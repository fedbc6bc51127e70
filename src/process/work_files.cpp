#include "process/work_files.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace process {

std::expected<std::string, std::string> read_work_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(platform::error_text(bytes.error()));
  return std::move(*bytes);
}

std::expected<void, std::string> write_work_file(const std::filesystem::path& path, std::string_view bytes) {
  // A short write or a failing close (a full disk) is an error, never a cut file.
  if (auto ec = platform::write_file(path, bytes)) return std::unexpected(platform::error_text(ec));
  return {};
}

std::expected<void, std::string> create_work_folder(const std::filesystem::path& path) {
  // The system temp folder is shared between users here; the photos in a work
  // folder are the photographer's and the client's, so nobody else may read them.
  return platform::create_private_folders(path);
}

void remove_work_folder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace process
