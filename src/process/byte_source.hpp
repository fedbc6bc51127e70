// Random access to the bytes of a photo, either in memory or in a file read
// through a small buffer, so the EXIF reader can look at a few hundred bytes of
// a 40 MB file without reading the rest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace process::detail {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total size in bytes.
  virtual std::uint64_t size() const = 0;
  // Copies exactly out.size() bytes starting at offset; false when they are not all there.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A file read through one 8 KiB buffer; small reads near each other cost one read(2).
class BufferedFileSource final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // Opens the file; on failure `error` holds the file system's text and the source is empty.
  BufferedFileSource(const std::filesystem::path& path, std::string& error);
  ~BufferedFileSource() override;
  BufferedFileSource(const BufferedFileSource&) = delete;
  BufferedFileSource& operator=(const BufferedFileSource&) = delete;
  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  bool fill(std::uint64_t offset);
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_offset_ = 0;
  std::size_t buffer_length_ = 0;
};

// A window [offset, offset + length) of another source, seen as a source of its own.
class SubSource final : public ByteSource {
 public:
  SubSource(ByteSource& base, std::uint64_t offset, std::uint64_t length)
      : base_(base), offset_(offset), length_(length) {}
  std::uint64_t size() const override { return length_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > length_ || out.size() > length_ - offset) return false;
    return base_.read(offset_ + offset, out);
  }

 private:
  ByteSource& base_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace process::detail
