// TIFF through libtiff's RGBA reader (first page). The reader is asked for the
// rows exactly as stored, because the orientation tag is applied afterwards
// like every other format's EXIF orientation. Messages are captured per file
// instead of going to standard error.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "process/decoders.hpp"

namespace process::detail {
namespace {

struct TiffFile {
  Bytes bytes;
  std::uint64_t pos = 0;
  std::string error;
};

tsize_t read_proc(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<TiffFile*>(h);
  if (size < 0 || f->pos >= f->bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, n);
  f->pos += n;
  return static_cast<tsize_t>(n);
}
tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<TiffFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->bytes.size() : 0;
  f->pos = base + off;
  return f->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<TiffFile*>(h)->bytes.size(); }
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_proc(thandle_t, tdata_t, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<TiffFile*>(user);
  if (f->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    f->error = module != nullptr ? std::string(module) + ": " + buf : std::string(buf);
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

Result<DecodedImage> decode_tiff(Bytes bytes) {
  TiffFile file{bytes, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return std::unexpected("TIFF decoder could not start");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &file);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt("image", "rm", &file, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                        unmap_proc, opts.get()),
      TIFFClose);
  auto fail = [&](const char* fallback) {
    return std::unexpected(file.error.empty() ? std::string(fallback) : file.error);
  };
  if (!tif) return fail("TIFF file is damaged");

  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  if (auto ok = check_decoded_size(w, h, 4); !ok) return std::unexpected(ok.error());

  DecodedImage image;
  std::uint32_t icc_length = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_length, &icc) && icc != nullptr) {
    image.icc_profile = std::string(static_cast<const char*>(icc), icc_length);
  }

  char message[1024] = {};
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageOK(tif.get(), message) || !TIFFRGBAImageBegin(&reader, tif.get(), 0, message)) {
    return std::unexpected(file.error.empty() ? std::string(message) : file.error);
  }
  reader.req_orientation = reader.orientation;  // rows as stored
  std::vector<std::uint32_t> raster(std::size_t{w} * h);
  const int ok = TIFFRGBAImageGet(&reader, raster.data(), w, h);
  TIFFRGBAImageEnd(&reader);
  if (!ok) return fail("TIFF image data is damaged");

  image.width = w;
  image.height = h;
  image.pixels.resize(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    image.pixels[i * 3] = static_cast<std::uint8_t>(TIFFGetR(p));
    image.pixels[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    image.pixels[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
  }
  return image;
}

}  // namespace process::detail
