// TIFF through libtiff (first page). Grey, RGB and palette images are read
// as stored, sample by sample, so alpha is dropped without the premultiplying
// that libtiff's RGBA reader does, and 16-bit, 32-bit and floating-point
// samples are scaled to 8 bits here. Other photometric kinds (YCbCr, CMYK,
// Lab...) go through the RGBA reader, one band of strips or tile rows at a
// time, so its 32-bit raster never holds the whole picture. The rows are read
// exactly as stored, and the writer turns them upright from the orientation
// tag like every other format's EXIF orientation. Messages are captured per
// file instead of going to standard error.
#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t* map[3] = {};  // palette colour map, 2^bits entries each
  bool map_is_16bit = true;
};

// Whether the samples can be read as stored here; the rest goes to the RGBA reader.
bool readable_as_stored(const Layout& l) {
  const int colours = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  if (l.samples < colours) return false;
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_RGB: break;
    case PHOTOMETRIC_PALETTE:
      if (l.format != SAMPLEFORMAT_UINT || l.bits > 16 || l.map[0] == nullptr) return false;
      break;
    default: return false;
  }
  if (l.format == SAMPLEFORMAT_IEEEFP) return l.bits == 32 || l.bits == 64;
  if (l.format != SAMPLEFORMAT_UINT) return false;
  if (l.bits == 8 || l.bits == 16 || l.bits == 32) return true;
  return (l.bits == 1 || l.bits == 2 || l.bits == 4) && l.photometric != PHOTOMETRIC_RGB;
}

// One sample of a row as an integer (unsigned formats).
std::uint32_t raw_sample(const std::uint8_t* row, std::size_t index, int bits) {
  switch (bits) {
    case 8: return row[index];
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + index * 2, 2);
      return v;
    }
    case 32: {
      std::uint32_t v;
      std::memcpy(&v, row + index * 4, 4);
      return v;
    }
    default: {  // 1, 2 or 4 bits, first sample in the high bits
      const std::size_t bit = index * static_cast<std::size_t>(bits);
      const int shift = 8 - bits - static_cast<int>(bit % 8);
      return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
  }
}

// One sample scaled to 0..255: integers from their full range, floating point from 0..1.
std::uint8_t sample8(const std::uint8_t* row, std::size_t index, const Layout& l) {
  if (l.format == SAMPLEFORMAT_IEEEFP) {
    double v;
    if (l.bits == 32) {
      float f;
      std::memcpy(&f, row + index * 4, 4);
      v = f;
    } else {
      std::memcpy(&v, row + index * 8, 8);
    }
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255));
  }
  const std::uint32_t raw = raw_sample(row, index, l.bits);
  switch (l.bits) {
    case 8: return static_cast<std::uint8_t>(raw);
    case 16: return static_cast<std::uint8_t>((raw * 255u + 32767u) / 65535u);
    case 32: return static_cast<std::uint8_t>((std::uint64_t{raw} * 255u + 0x7FFFFFFFu) / 0xFFFFFFFFu);
    default: {
      const std::uint32_t top = (1u << l.bits) - 1;
      return static_cast<std::uint8_t>((raw * 255u + top / 2) / top);
    }
  }
}

// Converts `count` pixels to RGB. `planes` holds one pointer per sample when the
// samples are stored in separate planes, else only planes[0] with the samples
// of a pixel side by side; `first` is the index of the first pixel in them.
void convert_pixels(const Layout& l, const std::uint8_t* const* planes, std::size_t first, std::size_t count,
                    std::uint8_t* out) {
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  auto at = [&](std::size_t x, int c) {
    return separate ? std::pair{planes[c], first + x} : std::pair{planes[0], (first + x) * l.samples + c};
  };
  for (std::size_t x = 0; x < count; ++x, out += 3) {
    if (l.photometric == PHOTOMETRIC_RGB) {
      for (int c = 0; c < 3; ++c) {
        const auto [row, index] = at(x, c);
        out[c] = sample8(row, index, l);
      }
    } else if (l.photometric == PHOTOMETRIC_PALETTE) {
      const auto [row, index] = at(x, 0);
      const std::uint32_t i = raw_sample(row, index, l.bits);
      for (int c = 0; c < 3; ++c) {
        const std::uint16_t v = l.map[c][i];
        out[c] = static_cast<std::uint8_t>(l.map_is_16bit ? v >> 8 : v);
      }
    } else {
      const auto [row, index] = at(x, 0);
      std::uint8_t g = sample8(row, index, l);
      if (l.photometric == PHOTOMETRIC_MINISWHITE) g = static_cast<std::uint8_t>(255 - g);
      out[0] = out[1] = out[2] = g;
    }
  }
}

// How the picture is cut for reading: rows of tiles, strips of planes, or
// scanlines; the writer's band, and what the reader and libtiff hold besides
// the output.
struct ReadPlan {
  bool tiled = false;
  std::uint32_t tile_width = 0, tile_height = 0;
  tmsize_t tile_size = 0, tile_row = 0;  // tiles
  tmsize_t row_size = 0;                 // strips
  std::uint32_t rows_per_strip = 0;      // strips in separate planes
  tmsize_t strip_size = 0;
  std::uint32_t band_rows = kBandRows;
  std::uint64_t library_bytes = 0;
};

Result<ReadPlan> plan_as_stored(TIFF* tif, const Layout& l, const std::string& error) {
  auto fail = [&](const char* fallback) { return std::unexpected(error.empty() ? std::string(fallback) : error); };
  const auto planes = static_cast<std::uint64_t>(l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1);
  ReadPlan plan;
  if (TIFFIsTiled(tif)) {
    plan.tiled = true;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &plan.tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &plan.tile_height);
    plan.tile_size = TIFFTileSize(tif);
    plan.tile_row = TIFFTileRowSize(tif);
    if (plan.tile_width == 0 || plan.tile_height == 0 || plan.tile_size <= 0)
      return fail("TIFF tile layout is damaged");
    // A tile may be far larger than the picture, and separate planes take one
    // tile buffer each: the buffers together stay within the limit.
    if (static_cast<std::uint64_t>(plan.tile_size) > kMaxDecodedBytes / planes) {
      return std::unexpected(fmt::format("TIFF tiles of {}x{} pixels need more than {} MiB to decode", plan.tile_width,
                                         plan.tile_height, kMaxDecodedBytes >> 20));
    }
    // A row of tiles is one band.
    plan.band_rows = std::min(plan.tile_height, l.height);
    plan.library_bytes = planes * static_cast<std::uint64_t>(plan.tile_size);
    return plan;
  }
  plan.row_size = TIFFScanlineSize(tif);
  if (plan.row_size <= 0) return fail("TIFF strip layout is damaged");
  if (planes == 1) {
    plan.library_bytes = static_cast<std::uint64_t>(plan.row_size);
    return plan;
  }
  plan.rows_per_strip = l.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &plan.rows_per_strip);
  plan.rows_per_strip = std::clamp<std::uint32_t>(plan.rows_per_strip, 1, l.height);
  plan.strip_size = TIFFStripSize(tif);
  if (plan.strip_size <= 0 || static_cast<std::uint64_t>(plan.strip_size) > kMaxDecodedBytes) {
    return fail("TIFF strip layout is damaged");
  }
  plan.library_bytes = planes * static_cast<std::uint64_t>(plan.strip_size);
  return plan;
}

Result<void> read_as_stored(TIFF* tif, const Layout& l, const ReadPlan& plan, UprightWriter& out,
                            const std::string& error) {
  auto fail = [&](const char* fallback) { return std::unexpected(error.empty() ? std::string(fallback) : error); };
  const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
  const std::size_t out_stride = std::size_t{l.width} * 3;
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(planes));
  if (plan.tiled) {
    const std::uint32_t tw = plan.tile_width, th = plan.tile_height;
    std::vector<std::vector<std::uint8_t>> tiles(static_cast<std::size_t>(planes),
                                                 std::vector<std::uint8_t>(static_cast<std::size_t>(plan.tile_size)));
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += th) {
      const std::uint32_t rows_here = std::min(th, l.height - y0);
      std::uint8_t* band = out.open(y0, rows_here);
      for (std::uint32_t x0 = 0; x0 < l.width; x0 += tw) {
        for (int p = 0; p < planes; ++p) {
          if (TIFFReadTile(tif, tiles[p].data(), x0, y0, 0, static_cast<std::uint16_t>(p)) < 0) {
            return fail("TIFF image data is damaged");
          }
        }
        const std::uint32_t cols_here = std::min(tw, l.width - x0);
        for (std::uint32_t dy = 0; dy < rows_here; ++dy) {
          for (int p = 0; p < planes; ++p)
            rows[p] = tiles[p].data() + std::size_t{dy} * static_cast<std::size_t>(plan.tile_row);
          convert_pixels(l, rows.data(), 0, cols_here, band + dy * out_stride + std::size_t{x0} * 3);
        }
      }
      out.close();
    }
    return {};
  }
  if (planes == 1) {
    // Samples side by side: the strips are read in order, one row at a time.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(plan.row_size));
    rows[0] = line.data();
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += kBandRows) {
      const std::uint32_t n = std::min(kBandRows, l.height - y0);
      std::uint8_t* band = out.open(y0, n);
      for (std::uint32_t dy = 0; dy < n; ++dy) {
        if (TIFFReadScanline(tif, line.data(), y0 + dy, 0) < 0) return fail("TIFF image data is damaged");
        convert_pixels(l, rows.data(), 0, l.width, band + dy * out_stride);
      }
      out.close();
    }
    return {};
  }
  // Separate planes: each plane's strip of a band of rows is decoded once (row
  // by row across the planes would decode every strip again for each row).
  std::vector<std::vector<std::uint8_t>> strips(static_cast<std::size_t>(planes),
                                                std::vector<std::uint8_t>(static_cast<std::size_t>(plan.strip_size)));
  for (std::uint32_t y0 = 0; y0 < l.height; y0 += plan.rows_per_strip) {
    const std::uint32_t strip_rows = std::min(plan.rows_per_strip, l.height - y0);
    for (int p = 0; p < planes; ++p) {
      const std::uint32_t strip = TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(p));
      const tmsize_t need = static_cast<tmsize_t>(strip_rows) * plan.row_size;
      if (need > plan.strip_size || TIFFReadEncodedStrip(tif, strip, strips[p].data(), need) < need) {
        return fail("TIFF image data is damaged");
      }
    }
    for (std::uint32_t d0 = 0; d0 < strip_rows; d0 += kBandRows) {
      const std::uint32_t n = std::min(kBandRows, strip_rows - d0);
      std::uint8_t* band = out.open(y0 + d0, n);
      for (std::uint32_t dy = 0; dy < n; ++dy) {
        for (int p = 0; p < planes; ++p)
          rows[p] = strips[p].data() + std::size_t{d0 + dy} * static_cast<std::size_t>(plan.row_size);
        convert_pixels(l, rows.data(), 0, l.width, band + dy * out_stride);
      }
      out.close();
    }
  }
  return {};
}

// The RGBA reader's raster holds 32 bits a pixel; one band of it stays at
// about this size, however tall a strip or a tile is.
constexpr std::uint64_t kRasterBandBytes = 16ull << 20;

// Bands of whole strips or rows of tiles, as many as fit in the raster band;
// a strip or tile row taller than that is read in slices of 16 rows apiece
// (a multiple of every chroma subsampling), each slice decoding its strip from
// the start again: slower, but the raster does not grow with the picture.
ReadPlan plan_rgba(TIFF* tif, const Layout& l) {
  const auto planes = static_cast<std::uint64_t>(l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1);
  ReadPlan plan;
  std::uint32_t unit = l.height;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  unit = std::clamp<std::uint32_t>(unit, 1, l.height);
  const std::uint64_t fit = std::max<std::uint64_t>(16, kRasterBandBytes / (std::uint64_t{l.width} * 4) / 16 * 16);
  plan.band_rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(l.height, unit <= fit ? fit / unit * unit : fit));
  // libtiff decodes a whole strip, or one tile of each plane, into a buffer of its own.
  const tmsize_t unit_size = TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
  plan.library_bytes = std::uint64_t{plan.band_rows} * l.width * 4 +
                       planes * static_cast<std::uint64_t>(std::max<tmsize_t>(unit_size, 0));
  return plan;
}

Result<void> read_through_rgba(TIFF* tif, const Layout& l, const ReadPlan& plan, UprightWriter& out,
                               const std::string& error) {
  char message[1024] = {};
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&reader, tif, 1, message)) {
    return std::unexpected(error.empty() ? std::string(message) : error);
  }
  reader.req_orientation = reader.orientation;  // rows as stored
  std::vector<std::uint32_t> raster(std::size_t{plan.band_rows} * l.width);
  bool ok = true;
  for (std::uint32_t y0 = 0; ok && y0 < l.height; y0 += plan.band_rows) {
    const std::uint32_t n = std::min(plan.band_rows, l.height - y0);
    reader.row_offset = static_cast<int>(y0);
    ok = TIFFRGBAImageGet(&reader, raster.data(), l.width, n) != 0;
    if (!ok) break;
    std::uint8_t* band = out.open(y0, n);
    for (std::size_t i = 0; i < std::size_t{n} * l.width; ++i) {
      const std::uint32_t p = raster[i];
      band[i * 3] = static_cast<std::uint8_t>(TIFFGetR(p));
      band[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
      band[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
    }
    out.close();
  }
  TIFFRGBAImageEnd(&reader);
  if (!ok) return std::unexpected(error.empty() ? std::string("TIFF image data is damaged") : error);
  return {};
}

}  // namespace

Result<DecodedImage> decode_tiff(Bytes bytes, const DecodeTarget& target) {
  TiffFile file{bytes, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return std::unexpected("TIFF decoder could not start");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &file);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFClientOpenExt("image", "rm", &file, read_proc, write_proc, seek_proc,
                                                               close_proc, size_proc, map_proc, unmap_proc, opts.get()),
                                             TIFFClose);
  auto fail = [&](const char* fallback) {
    return std::unexpected(file.error.empty() ? std::string(fallback) : file.error);
  };
  if (!tif) return fail("TIFF file is damaged");

  Layout l;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) {
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  const bool palette_map = l.photometric == PHOTOMETRIC_PALETTE &&
                           TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &l.map[0], &l.map[1], &l.map[2]);
  const bool as_stored = readable_as_stored(l);
  // Samples narrower than a byte are unpacked to one byte each (and then to
  // 8-bit RGB), so they weigh at least 8 bits: a tiny file of 1-bit samples
  // must not declare its way to gigabytes. The RGBA reader fills a raster of
  // 32 bits a pixel, whatever the file stores.
  std::uint64_t bits_per_pixel = std::uint64_t{l.samples} * std::max<std::uint64_t>(l.bits, 8);
  if (!as_stored) bits_per_pixel = std::max<std::uint64_t>(bits_per_pixel, 32);
  if (auto ok = check_decoded_size(l.width, l.height, bits_per_pixel); !ok) return std::unexpected(ok.error());
  if (palette_map && l.bits <= 16) {
    // Old writers stored 8-bit maps; a map with no value above 255 is one of those.
    const std::size_t entries = std::size_t{1} << l.bits;
    l.map_is_16bit = false;
    for (int c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < entries; ++i) l.map_is_16bit = l.map_is_16bit || l.map[c][i] > 255;
    }
  }

  ReadPlan plan;
  if (as_stored) {
    auto stored = plan_as_stored(tif.get(), l, file.error);
    if (!stored) return std::unexpected(stored.error());
    plan = *stored;
  } else {
    plan = plan_rgba(tif.get(), l);
  }
  UprightWriter writer(l.width, l.height, target.orientation, plan.band_rows);
  if (auto ok = admit(target, writer, bytes, plan.library_bytes); !ok) return std::unexpected(ok.error());

  DecodedImage image;
  std::uint32_t icc_length = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_length, &icc) && icc != nullptr) {
    image.icc_profile = std::string(static_cast<const char*>(icc), icc_length);
  }
  writer.start(image);
  auto read = as_stored ? read_as_stored(tif.get(), l, plan, writer, file.error)
                        : read_through_rgba(tif.get(), l, plan, writer, file.error);
  if (!read) return std::unexpected(read.error());
  return image;
}

}  // namespace process::detail
