// Helpers for the pipeline's tests: running ImageMagick and exiftool on files
// made in a temp folder, reading and writing PPM files for comparisons, and
// writing the bytes of hand-made files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "process/process_internal.hpp"
#include "support/testing.hpp"

extern char** environ;

namespace testing_support {

// Runs a program with an argument vector (no shell); true when it exits with 0.
inline bool run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ImageMagick's convert (the real program, not a wrapper in front of it).
inline std::string convert_program() {
  for (const char* p : {"/usr/bin/convert-im6.q16", "/usr/bin/convert", "/usr/bin/magick"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "convert";
}

inline void convert(std::vector<std::string> args) {
  args.insert(args.begin(), convert_program());
  ASSERT_TRUE(run_tool(args)) << "convert failed: " << args.back();
}

inline void exiftool(std::vector<std::string> args) {
  args.insert(args.begin(), {"exiftool", "-q", "-q", "-overwrite_original"});
  ASSERT_TRUE(run_tool(args)) << "exiftool failed: " << args.back();
}

struct Rgb {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

inline void write_ppm(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                      const std::vector<std::uint8_t>& pixels) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

inline Rgb read_ppm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Rgb r;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  r.pixels.resize(std::size_t{r.width} * r.height * 3);
  in.read(reinterpret_cast<char*>(r.pixels.data()), static_cast<std::streamsize>(r.pixels.size()));
  return r;
}

// The low `n` bytes of `v`, least significant first (TIFF "II", RIFF) or most significant first (PNG, JPEG).
inline void put_le(std::string& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
}
inline void put_be(std::string& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
}

// One entry of a little-endian TIFF directory. `value` holds the values
// themselves when they fit in four bytes (first value in the low bytes), else
// the file offset where they lie.
struct IfdEntry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0, value = 0;
};

// The `value` of an entry whose up to four bytes are stored in place.
inline std::uint32_t in_place(std::string_view bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    v |= std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << (8 * i);
  return v;
}

// A little-endian TIFF directory: the entry count, the entries as given (a
// reader expects them sorted by tag) and the offset of the next directory.
inline void put_ifd(std::string& b, const std::vector<IfdEntry>& entries, std::uint32_t next = 0) {
  put_le(b, entries.size(), 2);
  for (const IfdEntry& e : entries) {
    put_le(b, e.tag, 2);
    put_le(b, e.type, 2);
    put_le(b, e.count, 4);
    put_le(b, e.value, 4);
  }
  put_le(b, next, 4);
}

// A little-endian TIFF with one strip of 16 bytes and the given sample layout;
// the photometric kind is grey or RGB after the samples unless given.
inline std::string tiff_declaring(std::uint32_t w, std::uint32_t h, std::uint16_t samples, std::uint16_t bits,
                                  std::uint16_t format, std::optional<std::uint16_t> photometric = std::nullopt) {
  const std::uint32_t bits_at = 8, data_at = 16, ifd_at = 32;  // the BitsPerSample array, the strip, the directory
  std::string b = "II*";
  b += '\0';
  put_le(b, ifd_at, 4);
  for (int i = 0; i < 4; ++i) put_le(b, bits, 2);
  b += std::string(16, '\x11');
  put_ifd(b, {
                 {256, 4, 1, w},
                 {257, 4, 1, h},
                 {258, 3, samples,
                  samples <= 2 ? std::uint32_t{bits} | (samples == 2 ? std::uint32_t{bits} << 16 : 0u) : bits_at},
                 {259, 3, 1, 1},
                 {262, 3, 1, photometric.value_or(samples >= 3 ? 2 : 1)},
                 {273, 4, 1, data_at},
                 {277, 3, 1, samples},
                 {278, 4, 1, h},
                 {279, 4, 1, 16},
                 {339, 3, 1, format},
             });
  return b;
}

// A photo-like test picture: gradients with a little texture, no flat areas.
inline std::vector<std::uint8_t> gradient_pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.data() + (std::size_t{y} * w + x) * 3;
      q[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      q[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      q[2] = static_cast<std::uint8_t>(((x / 7 + y / 5) % 2) * 120 + 60);
    }
  }
  return p;
}

}  // namespace testing_support
