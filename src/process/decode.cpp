// decode_image: picks the format from the content (then the extension), runs
// that decoder, and turns the result upright from the EXIF orientation.
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cstring>

#include "platform/platform.hpp"
#include "process/decoders.hpp"
#include "text/text.hpp"

namespace process {
namespace detail {

Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bits_per_pixel) {
  if (width == 0 || height == 0) return std::unexpected("Image dimensions are zero");
  // Each factor is below 2^32 and the limit is 2^32 bits, so dividing avoids overflow.
  if (width > kMaxDecodedBytes * 8 / std::max<std::uint64_t>(bits_per_pixel, 1) / height) {
    return std::unexpected(
        fmt::format("Image of {}x{} pixels needs more than {} MiB to decode", width, height, kMaxDecodedBytes >> 20));
  }
  return {};
}

}  // namespace detail

namespace {

enum class Format { kJpeg, kPng, kWebp, kTiff, kGif, kQoi, kUnknown };

Format sniff(std::span<const std::uint8_t> b) {
  auto starts = [&](const char* sig, std::size_t n, std::size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return Format::kJpeg;
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::kPng;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return Format::kWebp;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::kTiff;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::kGif;
  if (starts("qoif", 4)) return Format::kQoi;
  return Format::kUnknown;
}

Format from_extension(std::string_view extension) {
  const std::string e = text::ascii_lower(extension);
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return Format::kJpeg;
  if (e == "png") return Format::kPng;
  if (e == "webp") return Format::kWebp;
  if (e == "tif" || e == "tiff") return Format::kTiff;
  if (e == "gif") return Format::kGif;
  if (e == "qoi") return Format::kQoi;
  return Format::kUnknown;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto os_error = [] { return platform::error_text(std::error_code(errno, std::system_category())); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error());
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string e = os_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(platform::error_text(std::error_code(EISDIR, std::system_category())));
  }
  bytes.resize(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  std::size_t got = 0;
  std::array<std::uint8_t, 1 << 14> more{};  // for a file that grew after fstat
  for (;;) {
    const bool at_end = got == bytes.size();
    std::uint8_t* into = at_end ? more.data() : bytes.data() + got;
    const std::size_t room = at_end ? more.size() : bytes.size() - got;
    const ssize_t n = ::read(fd, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string e = os_error();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    if (at_end) bytes.insert(bytes.end(), more.data(), more.data() + n);
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::string heif_unavailable_error() { return "HEIF/HEIC decoding is not available in this build"; }

Result<DecodedImage> decode_image_bytes(std::span<const std::uint8_t> bytes, std::string_view extension_hint) {
  Format format = sniff(bytes);
  if (format == Format::kUnknown) format = from_extension(extension_hint);
  Result<DecodedImage> image = std::unexpected("The image format could not be determined");
  switch (format) {
    case Format::kJpeg: image = detail::decode_jpeg(bytes); break;
    case Format::kPng: image = detail::decode_png(bytes); break;
    case Format::kWebp: image = detail::decode_webp(bytes); break;
    case Format::kTiff: image = detail::decode_tiff(bytes); break;
    case Format::kGif: image = detail::decode_gif(bytes); break;
    case Format::kQoi: image = detail::decode_qoi(bytes); break;
    case Format::kUnknown: break;
  }
  if (!image) return image;
  // A missing or unreadable orientation means no transform.
  if (auto exif = read_exif_bytes(bytes); exif && exif->orientation) {
    detail::apply_orientation(*image, *exif->orientation);
  }
  return image;
}

Result<DecodedImage> decode_image(const std::filesystem::path& path) {
  if (is_heif_extension(path)) return std::unexpected(heif_unavailable_error());
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string name = path.filename().native();
  return decode_image_bytes(*bytes, extension_of(name));
}

}  // namespace process
