// GIF through giflib: only the first frame is read (its own rectangle), row by
// row, so a long animation costs nothing beyond its first image.
#include <gif_lib.h>

#include <cstring>
#include <memory>

#include "process/decoders.hpp"

namespace process::detail {
namespace {

struct GifInput {
  Bytes bytes;
  std::size_t pos = 0;
};

int read_proc(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), in->bytes.size() - in->pos);
  std::memcpy(out, in->bytes.data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string("GIF: ") + text : std::string("GIF file is damaged");
}

}  // namespace

Result<DecodedImage> decode_gif(Bytes bytes) {
  GifInput input{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_proc, &error));
  if (!gif) return std::unexpected(gif_error(error));

  for (int records = 0; records < 100000; ++records) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected("GIF file has no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      for (int blocks = 0; ext != nullptr && blocks < 1000000; ++blocks) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return std::unexpected("Image dimensions are zero");
    const auto w = static_cast<std::uint32_t>(desc.Width), h = static_cast<std::uint32_t>(desc.Height);
    if (auto ok = check_decoded_size(w, h, 24); !ok) return std::unexpected(ok.error());
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return std::unexpected("GIF file has no colour table");

    std::vector<GifPixelType> indices(std::size_t{w} * h);
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < h; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), indices.data() + std::size_t{y} * w, desc.Width) == GIF_ERROR) {
            return std::unexpected(gif_error(gif->Error));
          }
        }
      }
    } else {
      for (std::uint32_t y = 0; y < h; ++y) {
        if (DGifGetLine(gif.get(), indices.data() + std::size_t{y} * w, desc.Width) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
    }
    DecodedImage image;
    image.width = w;
    image.height = h;
    image.pixels.resize(indices.size() * 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (indices[i] < map->ColorCount) {
        const GifColorType& c = map->Colors[indices[i]];
        image.pixels[i * 3] = c.Red;
        image.pixels[i * 3 + 1] = c.Green;
        image.pixels[i * 3 + 2] = c.Blue;
      }
    }
    return image;
  }
  return std::unexpected("GIF file has no image");
}

}  // namespace process::detail
