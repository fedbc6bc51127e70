#include "kept/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace kept {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) { return platform::error_text(std::error_code(code, std::system_category())); }

}  // namespace

std::expected<void, std::string> write_file_bytes(const fs::path& path, std::string_view bytes, bool flush_to_disk) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return std::unexpected(errno_text(code));
    }
    written += static_cast<std::size_t>(n);
  }
  if (flush_to_disk && ::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(errno_text(code));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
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
    fs::remove(part, ignored);
    return std::unexpected(platform::error_text(ec));
  }
  return {};
}

}  // namespace kept
