// QOI is small enough to decode here, a band of rows at a time. The header's
// size is checked before any pixel memory is taken, and a stream that ends
// early is an error rather than a picture with a black bottom.
#include <algorithm>

#include "process/decoders.hpp"

namespace process::detail {

Result<DecodedImage> decode_qoi(Bytes b, const DecodeTarget& target) {
  if (b.size() < 14 || b[0] != 'q' || b[1] != 'o' || b[2] != 'i' || b[3] != 'f') {
    return std::unexpected("QOI header is damaged");
  }
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  const std::uint32_t w = be32(4), h = be32(8);
  const int channels = b[12];
  if (channels != 3 && channels != 4) return std::unexpected("QOI header is damaged");
  if (auto ok = check_decoded_size(w, h, 8u * static_cast<std::uint64_t>(channels)); !ok)
    return std::unexpected(ok.error());
  // Each pixel needs at least one byte of stream unless runs compress it: a run
  // byte covers at most 62 pixels, which bounds what a tiny file can claim.
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (pixels / 62 > b.size()) return std::unexpected("QOI data ended early");

  UprightWriter writer(w, h, target.orientation, kBandRows);
  if (auto ok = admit(target, writer, b, 0); !ok) return std::unexpected(ok.error());
  DecodedImage image;
  writer.start(image);
  const std::uint64_t band_pixels = std::uint64_t{w} * kBandRows;
  std::uint8_t* band = nullptr;
  std::uint8_t index[64][4] = {};
  std::uint8_t px[4] = {0, 0, 0, 255};
  std::size_t p = 14;
  int run = 0;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (i % band_pixels == 0) {
      if (band != nullptr) writer.close();
      const auto y = static_cast<std::uint32_t>(i / w);
      band = writer.open(y, std::min(kBandRows, h - y));
    }
    if (run > 0) {
      --run;
    } else {
      if (p >= b.size()) return std::unexpected("QOI data ended early");
      const std::uint8_t op = b[p++];
      if (op == 0xFE) {
        if (b.size() - p < 3) return std::unexpected("QOI data ended early");
        px[0] = b[p];
        px[1] = b[p + 1];
        px[2] = b[p + 2];
        p += 3;
      } else if (op == 0xFF) {
        if (b.size() - p < 4) return std::unexpected("QOI data ended early");
        px[0] = b[p];
        px[1] = b[p + 1];
        px[2] = b[p + 2];
        px[3] = b[p + 3];
        p += 4;
      } else if ((op & 0xC0) == 0x00) {
        std::copy(index[op], index[op] + 4, px);
      } else if ((op & 0xC0) == 0x40) {
        px[0] = static_cast<std::uint8_t>(px[0] + ((op >> 4) & 3) - 2);
        px[1] = static_cast<std::uint8_t>(px[1] + ((op >> 2) & 3) - 2);
        px[2] = static_cast<std::uint8_t>(px[2] + (op & 3) - 2);
      } else if ((op & 0xC0) == 0x80) {
        if (p >= b.size()) return std::unexpected("QOI data ended early");
        const std::uint8_t next = b[p++];
        const int dg = (op & 0x3F) - 32;
        px[0] = static_cast<std::uint8_t>(px[0] + dg - 8 + ((next >> 4) & 15));
        px[1] = static_cast<std::uint8_t>(px[1] + dg);
        px[2] = static_cast<std::uint8_t>(px[2] + dg - 8 + (next & 15));
      } else {
        run = op & 0x3F;
      }
      std::copy(px, px + 4, index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64]);
    }
    std::uint8_t* out = band + (i % band_pixels) * 3;
    out[0] = px[0];
    out[1] = px[1];
    out[2] = px[2];
  }
  writer.close();
  return image;
}

}  // namespace process::detail
