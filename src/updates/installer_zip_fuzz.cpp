// An installer archive is outside input until its entries are checked. Each
// input line becomes one stored entry whose name and content are the line's
// bytes: a Unix file, or after a leading byte 01 a Unix symbolic link, after
// 02 an MS-DOS file. Whatever the installer step accepts must come from an
// archive whose every entry is a file or folder that stays inside the folder
// it would be unpacked into, and must be the first ".run" file's content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updates/updater_internal.hpp"

namespace {

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

struct Entry {
  std::string_view name;  // also the content
  std::uint16_t made_by;  // high byte: 3 Unix, 0 MS-DOS
  std::uint32_t attributes;
};

std::string stored_zip(const std::vector<Entry>& entries) {
  std::string out, central;
  for (const Entry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto n = static_cast<std::uint32_t>(e.name.size());
    const std::uint32_t crc = crc32(e.name);
    put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    put(out, crc, 4), put(out, n, 4), put(out, n, 4), put(out, n, 2), put(out, 0, 2);
    out.append(e.name).append(e.name);
    put(central, 0x02014b50, 4), put(central, e.made_by, 2), put(central, 20, 2), put(central, 0, 4);
    put(central, 0, 4), put(central, crc, 4), put(central, n, 4), put(central, n, 4), put(central, n, 2);
    put(central, 0, 6), put(central, 0, 2), put(central, e.attributes, 4), put(central, offset, 4);
    central.append(e.name);
  }
  const auto count = static_cast<std::uint32_t>(entries.size());
  const auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  put(out, 0x06054b50, 4), put(out, 0, 4), put(out, count, 2), put(out, count, 2);
  put(out, static_cast<std::uint32_t>(central.size()), 4), put(out, at, 4), put(out, 0, 2);
  return out;
}

// Inside the folder once separators of either kind are applied, and not on
// another drive.
bool stays_inside(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || (name.size() >= 2 && letter(name[0]) && name[1] == ':')) return false;
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.starts_with('/')) return false;
  return (std::filesystem::path("/unpack") / path).lexically_normal().string().starts_with("/unpack/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint32_t kUnixFile = 0100644u << 16, kUnixLink = 0120777u << 16;
  static constexpr std::size_t kCap = 4096;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<Entry> entries;
  while (!rest.empty() && entries.size() < 64) {
    const auto end = rest.find('\n');
    std::string_view name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const char kind = name.empty() ? 0 : name[0];
    if (kind == 1 || kind == 2) name.remove_prefix(1);
    if (kind == 1)
      entries.push_back({name, 0x0314, kUnixLink});
    else if (kind == 2)
      entries.push_back({name, 0x0014, 0});
    else
      entries.push_back({name, 0x0314, kUnixFile});
  }
  auto program = updates::installer_program(stored_zip(entries), kCap);
  if (!program) return 0;
  const Entry* first_run = nullptr;
  std::size_t unpacked = 0;
  for (const Entry& e : entries) {
    if (!stays_inside(e.name) || e.attributes == kUnixLink) std::abort();
    if (e.name.ends_with('/')) continue;
    unpacked += e.name.size();
    if (!first_run && e.name.ends_with(".run")) first_run = &e;
  }
  if (first_run == nullptr || *program != first_run->name || unpacked > kCap) std::abort();
  return 0;
}
