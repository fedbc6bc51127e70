// decode_image: picks the format from the content (then the extension) and
// runs that decoder, which writes the rows upright for the EXIF orientation;
// within a run's memory budget, the file and the photo's memory are reserved
// before they are taken.
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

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

// An open photo file and its size when it was opened.
class PhotoFile {
 public:
  static Result<PhotoFile> open(const std::filesystem::path& path) {
    PhotoFile file;
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd_ < 0) return std::unexpected(platform::error_text(errno));
    struct stat st {};
    if (::fstat(file.fd_, &st) != 0) return std::unexpected(platform::error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(platform::error_text(EISDIR));
    file.size_ = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    return file;
  }
  PhotoFile(PhotoFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  PhotoFile& operator=(PhotoFile&&) = delete;
  ~PhotoFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint64_t size() const { return size_; }

  // The whole file from its start, also when it grew after it was opened.
  Result<std::vector<std::uint8_t>> read_all() const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
    std::size_t got = 0;
    std::array<std::uint8_t, 1 << 14> more{};  // for a file that grew after fstat
    for (;;) {
      const bool at_end = got == bytes.size();
      std::uint8_t* into = at_end ? more.data() : bytes.data() + got;
      const std::size_t room = at_end ? more.size() : bytes.size() - got;
      const ssize_t n = ::pread(fd_, into, room, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(platform::error_text(errno));
      if (n == 0) break;
      if (at_end) bytes.insert(bytes.end(), more.data(), more.data() + n);
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  PhotoFile() = default;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace

std::string heif_unavailable_error() { return "HEIF/HEIC decoding is not available in this build"; }

namespace detail {

Result<DecodedImage> decode_image_bytes(Bytes bytes, std::string_view extension_hint, const PixelGate* gate) {
  Format format = sniff(bytes);
  if (format == Format::kUnknown) format = from_extension(extension_hint);
  // The orientation is known before any pixel is written, so rows go straight
  // to their upright place. A missing or unreadable orientation means none.
  DecodeTarget target{1, gate};
  if (auto exif = read_exif_bytes(bytes); exif && exif->orientation) target.orientation = *exif->orientation;
  switch (format) {
    case Format::kJpeg: return decode_jpeg(bytes, target);
    case Format::kPng: return decode_png(bytes, target);
    case Format::kWebp: return decode_webp(bytes, target);
    case Format::kTiff: return decode_tiff(bytes, target);
    case Format::kGif: return decode_gif(bytes, target);
    case Format::kQoi: return decode_qoi(bytes, target);
    case Format::kUnknown: break;
  }
  return std::unexpected("The image format could not be determined");
}

}  // namespace detail

Result<DecodedImage> decode_image_bytes(std::span<const std::uint8_t> bytes, std::string_view extension_hint) {
  return detail::decode_image_bytes(bytes, extension_hint, nullptr);
}

Result<DecodedImage> decode_image(const std::filesystem::path& path) {
  if (is_heif_extension(path)) return std::unexpected(heif_unavailable_error());
  auto file = PhotoFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto bytes = file->read_all();
  if (!bytes) return std::unexpected(bytes.error());
  return decode_image_bytes(*bytes, extension_of(path.filename().native()));
}

Result<BudgetedImage> decode_image_within(const std::filesystem::path& path, MemoryBudget& budget,
                                          const PhotoPeak& peak) {
  if (is_heif_extension(path)) return std::unexpected(heif_unavailable_error());
  const std::string extension(extension_of(path.filename().native()));
  std::optional<std::uint64_t> wanted;
  // The file's bytes are reserved before they are read; the decode then asks
  // for the photo's whole need. When that is not free at once, everything is
  // given back before waiting for it, and the file is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto file = PhotoFile::open(path);
    if (!file) return std::unexpected(file.error());
    MemoryReservation held = budget.reserve(wanted.value_or(file->size()));
    auto bytes = file->read_all();
    if (!bytes) return std::unexpected(bytes.error());
    std::optional<std::uint64_t> refused;
    const detail::PixelGate gate = [&](const detail::PixelNeeds& needs) -> Result<void> {
      // The file and the decode's memory at once; later the profile (no larger
      // than the file) stays with the pixels while the outputs are made.
      const std::uint64_t need = bytes->size() + std::max(needs.working_bytes, peak(needs.width, needs.height));
      if (held.try_resize(need)) return {};
      refused = need;
      return std::unexpected("the photo waits for memory");
    };
    auto image = detail::decode_image_bytes(*bytes, extension, &gate);
    if (!image && refused) {
      wanted = refused;
      continue;
    }
    if (!image) return std::unexpected(image.error());
    return BudgetedImage{std::move(*image), std::move(held)};
  }
  return std::unexpected("The image file kept changing while it was read");
}

}  // namespace process
