// Tiny hand-made files whose headers declare huge pictures. Each decoder must
// weigh the declared size in the file's own sample type against the 512 MiB
// limit before it takes pixel memory: the refused ones are decoded in a child
// process that may not grow by more than a few MiB.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>

#include "process/images_for_test.hpp"
#include "process/process_internal.hpp"

namespace {

using Bytes = std::string;
using testing_support::put_be;
using testing_support::put_ifd;
using testing_support::put_le;
using testing_support::tiff_declaring;

std::uint32_t crc32(const Bytes& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void png_chunk(Bytes& b, const char* type, const Bytes& data) {
  put_be(b, data.size(), 4);
  const Bytes body = std::string(type, 4) + data;
  b += body;
  put_be(b, crc32(body), 4);
}

// A PNG signature, its header and one small IDAT of zlib data that stops early; no IEND.
Bytes png_declaring(std::uint32_t w, std::uint32_t h, int depth, int colour) {
  Bytes b = "\x89PNG\r\n\x1a\n";
  Bytes ihdr;
  put_be(ihdr, w, 4);
  put_be(ihdr, h, 4);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(colour);
  ihdr += std::string(3, '\0');
  png_chunk(b, "IHDR", ihdr);
  png_chunk(b, "IDAT", std::string("\x78\x9c\x63\x60\x00", 5));
  return b;
}

// A little-endian TIFF of w x h 8-bit RGB in separate planes, in tiles of
// tile x tile pixels: one tile a plane, all three the same 16 bytes.
Bytes tiff_tiled_planes(std::uint32_t w, std::uint32_t h, std::uint32_t tile) {
  // The BitsPerSample array, the tile offsets, their byte counts, the tile, the directory.
  const std::uint32_t bits_at = 8, offsets_at = 16, counts_at = 28, data_at = 40, ifd_at = 56;
  Bytes b = "II*";
  b += '\0';
  put_le(b, ifd_at, 4);
  for (int i = 0; i < 4; ++i) put_le(b, 8, 2);
  for (int i = 0; i < 3; ++i) put_le(b, data_at, 4);
  for (int i = 0; i < 3; ++i) put_le(b, 16, 4);
  b += std::string(16, '\x11');
  put_ifd(b, {
                 {256, 4, 1, w},
                 {257, 4, 1, h},
                 {258, 3, 3, bits_at},
                 {259, 3, 1, 1},
                 {262, 3, 1, 2},
                 {277, 3, 1, 3},
                 {284, 3, 1, 2},
                 {322, 4, 1, tile},
                 {323, 4, 1, tile},
                 {324, 4, 3, offsets_at},
                 {325, 4, 3, counts_at},
             });
  return b;
}

// A baseline JPEG header up to its first scan, with three components (or one) and a few bytes of scan.
Bytes jpeg_declaring(std::uint16_t w, std::uint16_t h, int components) {
  Bytes b = "\xFF\xD8";
  b += "\xFF\xDB";  // one quantisation table of ones
  put_be(b, 67, 2);
  b += '\0';
  b += std::string(64, '\x01');
  b += "\xFF\xC0";
  put_be(b, 8 + 3 * components, 2);
  b += '\x08';
  put_be(b, h, 2);
  put_be(b, w, 2);
  b += static_cast<char>(components);
  for (int c = 1; c <= components; ++c) {
    b += static_cast<char>(c);
    b += '\x11';
    b += '\0';
  }
  b += "\xFF\xDA";  // the scan header; libjpeg brings the standard Huffman tables
  put_be(b, 6 + 2 * components, 2);
  b += static_cast<char>(components);
  for (int c = 1; c <= components; ++c) {
    b += static_cast<char>(c);
    b += '\0';
  }
  b += std::string("\x00\x3f\x00", 3);
  return b + std::string(16, '\0');
}

// A lossless WebP whose header declares the size; the bit stream after it is cut off.
Bytes webp_declaring(std::uint32_t w, std::uint32_t h, bool alpha) {
  Bytes vp8l = "\x2f";
  const std::uint32_t bits = (w - 1) | (h - 1) << 14 | (alpha ? 1u : 0u) << 28;
  put_le(vp8l, bits, 4);
  vp8l += std::string(7, '\0');
  Bytes b = "RIFF";
  put_le(b, 4 + 8 + vp8l.size(), 4);
  b += "WEBPVP8L";
  put_le(b, vp8l.size(), 4);
  return b + vp8l;
}

// A GIF with a two-colour table and one image descriptor of the given size.
Bytes gif_declaring(std::uint16_t w, std::uint16_t h) {
  Bytes b = "GIF89a";
  put_le(b, w, 2);
  put_le(b, h, 2);
  b += std::string("\x80\x00\x00", 3);
  b += std::string("\x00\x00\x00\xff\xff\xff", 6);
  b += ',';
  put_le(b, 0, 4);
  put_le(b, w, 2);
  put_le(b, h, 2);
  b += '\0';
  b += std::string("\x02\x02\x44\x01\x00\x3b", 6);
  return b;
}

Bytes qoi_declaring(std::uint32_t w, std::uint32_t h, int channels) {
  Bytes b = "qoif";
  put_be(b, w, 4);
  put_be(b, h, 4);
  b += static_cast<char>(channels);
  b += '\0';
  return b + std::string(64, '\0');
}

std::uint64_t address_space_now() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCanLimitAddressSpace = false;  // the sanitizers reserve terabytes of shadow memory
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

// The decoder's text for `bytes`, decoded in a child whose address space may
// grow by at most `budget` bytes; "" when the picture decoded, and a note when
// the child died (out of memory ends in std::terminate there).
std::string decode_in_child(const Bytes& bytes, const char* hint, std::uint64_t budget) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (kCanLimitAddressSpace) {
      const rlim_t limit = address_space_now() + budget;
      const rlimit r{limit, limit};
      setrlimit(RLIMIT_AS, &r);
    }
    // Nothing may leave the child but its exit: not even out of memory.
    try {
      auto image = process::decode_image_bytes(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), hint);
      const std::string text = image ? std::string() : image.error();
      const ssize_t n = write(fds[1], text.data(), text.size());
      _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 3);
    } catch (...) {
      _exit(4);
    }
  }
  close(fds[1]);
  std::string text;
  std::array<char, 512> buf{};
  for (ssize_t n; (n = read(fds[0], buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child died, status " + std::to_string(status);
  return text;
}

constexpr std::uint64_t kMiB = 1 << 20;

TEST(DecodeLimits, DeclaredSizeOverTheLimitIsRefusedBeforeAnyPixelMemory) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* hint;
  } cases[] = {
      // 3072 x 33032 x 6 bytes: 16-bit RGB is over the limit though 8-bit RGBA would not be.
      {"tiff 16-bit rgb", tiff_declaring(3072, 33032, 3, 16, 1), "tif"},
      {"tiff float rgb", tiff_declaring(2048, 24000, 3, 32, 3), "tif"},
      {"tiff 8-bit grey", tiff_declaring(23200, 23200, 1, 8, 1), "tif"},
      // 1-bit samples: 100 MB as stored, 805 MB once unpacked to 8-bit RGB.
      {"tiff 1-bit rgb", tiff_declaring(16384, 16384, 3, 1, 1), "tif"},
      // Read through libtiff's RGBA raster, 4 bytes a pixel: 453 MB of 8-bit
      // YCbCr is 604 MB there; 180 MB of signed and 270 MB of 12-bit grey, 718 MB.
      {"tiff ycbcr", tiff_declaring(12288, 12288, 3, 8, 1, 6), "tif"},
      {"tiff signed grey", tiff_declaring(13400, 13400, 1, 8, 2), "tif"},
      {"tiff 12-bit grey", tiff_declaring(13400, 13400, 1, 12, 1), "tif"},
      // 16 x 16 pixels whose tiles hold 256 MiB a plane: three planes need 768.
      {"tiff tiles in planes", tiff_tiled_planes(16, 16, 16384), "tif"},
      {"png 16-bit rgba", png_declaring(10000, 8000, 16, 6), "png"},
      {"png 8-bit grey", png_declaring(23200, 23200, 8, 0), "png"},
      {"png 16-bit grey", png_declaring(16400, 16400, 16, 0), "png"},
      {"png grey alpha", png_declaring(16400, 16400, 8, 4), "png"},
      {"jpeg rgb", jpeg_declaring(20000, 10000, 3), "jpg"},
      {"jpeg grey", jpeg_declaring(60000, 9000, 1), "jpg"},
      {"webp", webp_declaring(16384, 16384, false), "webp"},
      {"gif", gif_declaring(65535, 65535), "gif"},
      {"qoi", qoi_declaring(16384, 16384, 3), "qoi"},
  };
  for (const auto& c : cases) {
    const std::string text = decode_in_child(c.bytes, c.hint, 64 * kMiB);
    EXPECT_NE(text.find("more than 512 MiB to decode"), std::string::npos) << c.name << ": " << text;
  }
}

// Grey, grey with alpha and 16-bit grey take one or two bytes a pixel, so a
// picture of 13400 x 13400 is within the limit: the decoder goes on to the
// (cut off) image data and fails there with its own text.
TEST(DecodeLimits, GreyPicturesAreWeighedInTheirOwnSampleType) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* hint;
  } cases[] = {
      {"png 8-bit grey", png_declaring(13400, 13400, 8, 0), "png"},
      {"png 16-bit grey", png_declaring(13400, 13400, 16, 0), "png"},
      {"png grey alpha", png_declaring(13400, 13400, 8, 4), "png"},
      {"tiff 8-bit grey", tiff_declaring(13400, 13400, 1, 8, 1), "tif"},
  };
  for (const auto& c : cases) {
    const std::string text = decode_in_child(c.bytes, c.hint, 1024 * kMiB);
    EXPECT_EQ(text.find("512 MiB"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("child died"), std::string::npos) << c.name << ": " << text;
    EXPECT_FALSE(text.empty()) << c.name;
  }
}

}  // namespace

namespace {

// A picture within the limit is decoded in its output's memory plus a band:
// no decoder holds a second picture-sized buffer. The RGBA reader's raster of
// a YCbCr TIFF (158 bytes declaring 12288 x 10240, its data cut off, named
// .jpg) and the quarter turn of a photo stored on its side each took one.
TEST(DecodeLimits, APictureTakesItsOutputAndOneBand) {
  testing_support::TempDir dir;
  const std::filesystem::path side = dir / "side.jpg";
  testing_support::convert({"-size", "6000x4000", "gradient:red-blue", "-quality", "90", side.string()});
  testing_support::exiftool({"-Orientation#=6", side.string()});
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t output;
    const char* text;  // what the decode ends with: "" when it decodes
  } cases[] = {
      {"tiff ycbcr", tiff_declaring(12288, 10240, 3, 8, 1, 6), 12288ull * 10240 * 3, "Read error"},
      {"jpeg on its side", testing_support::read_file(side), 6000ull * 4000 * 3, ""},
  };
  for (const auto& c : cases) {
    const std::string text = decode_in_child(c.bytes, "jpg", c.output + 48 * kMiB);
    if (*c.text == '\0') {
      EXPECT_EQ(text, "") << c.name;
    } else {
      EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    }
  }
}

}  // namespace
