/*
 * Bounds-checked reads at any offset, copied straight from memory or, for a file, out of one
 * cached block. The constructor opens the descriptor and records the size; each file read checks
 * its range against that size and calls fill whenever the next byte lies outside the block. Reads
 * move the block, so threads sharing a file source need a lock.
 */
#include "process/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/platform.hpp"

namespace process::detail {

bool MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Testing offset first keeps the subtraction from wrapping. An empty read exactly at the end
  // succeeds.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

BufferedFileSource::BufferedFileSource(const std::filesystem::path& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = platform::error_text(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error = platform::error_text(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  buffer_.resize(kBufferSize);
}

BufferedFileSource::~BufferedFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool BufferedFileSource::fill(std::uint64_t offset) {
  std::size_t got = 0;
  while (got < kBufferSize) {
    const ssize_t n = ::pread(fd_, buffer_.data() + got, kBufferSize - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Recorded even when nothing was read: a zero length matches no offset, so the next read
  // refills.
  buffer_offset_ = offset;
  buffer_length_ = got;
  return got > 0;
}

bool BufferedFileSource::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (fd_ < 0 || offset > size_ || out.size() > size_ - offset) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    // With [0, 8192) buffered, 100 bytes at 8150 take 42 from here, then fill(8192) supplies the
    // other 58.
    if (at < buffer_offset_ || at >= buffer_offset_ + buffer_length_) {
      if (!fill(at)) return false;
    }
    const std::size_t in_buffer = static_cast<std::size_t>(buffer_offset_ + buffer_length_ - at);
    const std::size_t n = std::min(in_buffer, out.size() - done);
    std::memcpy(out.data() + done, buffer_.data() + (at - buffer_offset_), n);
    done += n;
  }
  return true;
}

}  // namespace process::detail
