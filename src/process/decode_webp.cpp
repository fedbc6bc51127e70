// WebP through libwebp; the demuxer finds the ICC chunk and the first frame of
// an animation (decoded as its own rectangle). Alpha is dropped. libwebp fills
// the whole picture in one call, so it is one band (for a quarter turn, a
// second picture, counted at the gate); a lossless frame also makes libwebp
// keep the picture in 32-bit pixels, and a lossy one with alpha its alpha plane.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "process/decoders.hpp"

namespace process::detail {

namespace {

// What libwebp holds besides the output: the lossless decoder's ARGB picture
// and its row caches, or the lossy decoder's macroblock rows and alpha plane.
std::uint64_t library_bytes(const WebPBitstreamFeatures& f, std::uint32_t w, std::uint32_t h) {
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (f.format == 2) return pixels * 4 + std::uint64_t{w} * 32 * 4;
  return std::uint64_t{w} * 256 + (f.has_alpha ? pixels : 0);
}

}  // namespace

Result<DecodedImage> decode_webp(Bytes file, const DecodeTarget& target) {
  WebPData data{file.data(), file.size()};
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) return std::unexpected("WebP file is damaged or truncated");
  DecodedImage image;
  WebPChunkIterator chunk{};
  if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
    image.icc_profile = std::string(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return std::unexpected("WebP file has no image");
  const WebPData fragment = frame.fragment;
  WebPDemuxReleaseIterator(&frame);

  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(fragment.bytes, fragment.size, &features) != VP8_STATUS_OK) {
    return std::unexpected("WebP image header is damaged");
  }
  if (features.width <= 0 || features.height <= 0) return std::unexpected("Image dimensions are zero");
  const auto w = static_cast<std::uint32_t>(features.width), h = static_cast<std::uint32_t>(features.height);
  if (auto ok = check_decoded_size(w, h, features.has_alpha ? 32 : 24); !ok) return std::unexpected(ok.error());
  UprightWriter writer(w, h, target.orientation, h);
  if (auto ok = admit(target, writer, file, library_bytes(features, w, h)); !ok) return std::unexpected(ok.error());
  writer.start(image);
  const std::size_t size = std::size_t{w} * h * 3;
  if (WebPDecodeRGBInto(fragment.bytes, fragment.size, writer.open(0, h), size, static_cast<int>(w * 3)) == nullptr) {
    return std::unexpected("WebP image data is damaged");
  }
  writer.close();
  return image;
}

}  // namespace process::detail
