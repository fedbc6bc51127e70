// GIF through giflib: only the first frame is read (its own rectangle), row by
// row, each row's colour indices turned into RGB at once, so a long animation
// costs nothing beyond its first image and the picture nothing beyond its
// output.
#include <gif_lib.h>

#include <cstring>
#include <memory>

#include "process/decoders.hpp"

namespace process::detail {
namespace {

// The read position in the caller's bytes. It never passes their end, which keeps the subtraction
// in read_proc from wrapping.
struct GifInput {
  Bytes bytes;
  std::size_t pos = 0;
};

// Near the end this hands over fewer bytes than asked, and 0 once there are none left; giflib
// takes a short count as a read error, so a cut-off file fails there.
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

// giflib returns null for a code it has no text for, hence the general message.
std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string("GIF: ") + text : std::string("GIF file is damaged");
}

}  // namespace

Result<DecodedImage> decode_gif(Bytes bytes, const DecodeTarget& target) {
  // Declared before the handle, so it is destroyed after it: giflib keeps this address as its
  // UserData.
  GifInput input{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_proc, &error));
  if (!gif) return std::unexpected(gif_error(error));

  // Walks the records up to the first image, which returns from inside the loop. The cap bounds
  // the work on a file that is an endless run of extensions.
  for (int records = 0; records < 100000; ++records) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected("GIF file has no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      // An extension's data comes in sub-blocks, with null after the last. They are read to the
      // end, though unused, because the next record starts behind them.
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
    // Weighed at 24 bits because the output is RGB, though the file stores at most one byte a
    // pixel.
    if (auto ok = check_decoded_size(w, h, 24); !ok) return std::unexpected(ok.error());
    // The frame's own table takes precedence over the file's global one.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return std::unexpected("GIF file has no colour table");

    UprightWriter writer(w, h, target.orientation, 1);
    // Asked before the writer starts and before the index row is allocated; w is that row's size,
    // one byte a pixel.
    if (auto ok = admit(target, writer, bytes, w); !ok) return std::unexpected(ok.error());
    DecodedImage image;
    writer.start(image);
    std::vector<GifPixelType> indices(w);
    // giflib delivers lines in file order, so y only says where the line belongs in the picture.
    const auto read_row = [&](std::uint32_t y) {
      if (DGifGetLine(gif.get(), indices.data(), desc.Width) == GIF_ERROR) return false;
      std::uint8_t* out = writer.open(y, 1);
      for (std::size_t x = 0; x < w; ++x, out += 3) {
        // An index beyond the table is black.
        const bool known = indices[x] < map->ColorCount;
        const GifColorType c = known ? map->Colors[indices[x]] : GifColorType{0, 0, 0};
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
      }
      writer.close();
      return true;
    };
    if (desc.Interlace) {
      // Interlaced lines arrive in four passes. For a height of 10 these are rows 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9, so each row is written once.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < h; y += kStep[pass]) {
          if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
        }
      }
    } else {
      for (std::uint32_t y = 0; y < h; ++y) {
        if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
      }
    }
    return image;
  }
  // Reached only when the record cap runs out before an image turns up.
  return std::unexpected("GIF file has no image");
}

}  // namespace process::detail
