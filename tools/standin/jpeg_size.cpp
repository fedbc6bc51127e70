#include <cstdint>

#include "service.hpp"

namespace standin {

bool looks_like_jpeg(std::string_view b) {
  return b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
         static_cast<unsigned char>(b[b.size() - 2]) == 0xFF && static_cast<unsigned char>(b[b.size() - 1]) == 0xD9;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view b) {
  if (!looks_like_jpeg(b)) return std::nullopt;
  auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  std::size_t i = 2;
  // Walk the marker segments up to the frame header; every length is checked
  // against the end, since uploaded bytes are outside input.
  while (i + 4 <= b.size()) {
    if (at(i) != 0xFF) return std::nullopt;
    unsigned marker = at(i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the scan
    std::size_t len = (at(i + 2) << 8) | at(i + 3);
    if (len < 2 || i + 2 + len > b.size()) return std::nullopt;
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (len < 7) return std::nullopt;
      std::uint32_t height = (at(i + 5) << 8) | at(i + 6);
      std::uint32_t width = (at(i + 7) << 8) | at(i + 8);
      return std::pair{width, height};
    }
    i += 2 + len;
  }
  return std::nullopt;
}

}  // namespace standin
