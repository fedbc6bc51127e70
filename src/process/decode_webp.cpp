// WebP through libwebp; the demuxer finds the ICC chunk and the first frame of
// an animation (decoded as its own rectangle). Alpha is dropped.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "process/decoders.hpp"

namespace process::detail {

Result<DecodedImage> decode_webp(Bytes file) {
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
  image.width = w;
  image.height = h;
  image.pixels.resize(std::size_t{w} * h * 3);
  if (WebPDecodeRGBInto(fragment.bytes, fragment.size, image.pixels.data(), image.pixels.size(),
                        static_cast<int>(w * 3)) == nullptr) {
    return std::unexpected("WebP image data is damaged");
  }
  return image;
}

}  // namespace process::detail
