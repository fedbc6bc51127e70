// JPEG through libjpeg-turbo. Library errors longjmp back here and become the
// library's message; a progress monitor caps the number of scans so a hostile
// progressive file cannot keep a worker busy for minutes. A file of several
// scans (progressive ones) makes the library keep every coefficient of the
// picture until the last scan: that counts at the gate with the row buffers.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "process/decoders.hpp"

namespace process::detail {
namespace {

constexpr int kMaxScans = 1000;

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  // Warnings about stray bytes are common in camera files and harmless; a file
  // that ends early would give a half-grey picture, so that one is an error.
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    (*cinfo->err->format_message)(cinfo, err->message);
    err->truncated = true;
  }
}

void on_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
      cinfo->err->msg_code = JERR_BAD_SCAN_SCRIPT;
      std::snprintf(reinterpret_cast<JpegErrors*>(cinfo->err)->message, JMSG_LENGTH_MAX,
                    "JPEG file has more than %d scans", kMaxScans);
      std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
    }
  }
}

// Adobe writes CMYK and YCCK inverted (0 = full ink); others write plain CMYK.
inline std::uint8_t ink_to_rgb(std::uint8_t c, std::uint8_t k, bool inverted) {
  if (!inverted) {
    c = static_cast<std::uint8_t>(255 - c);
    k = static_cast<std::uint8_t>(255 - k);
  }
  return static_cast<std::uint8_t>((c * k + 127) / 255);
}

// Everything that must survive a longjmp lives outside the function with setjmp.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  DecodedImage image;
  std::optional<UprightWriter> writer;
  std::vector<std::uint8_t> row;
  JOCTET* icc = nullptr;
  unsigned int icc_length = 0;
  ~JpegState() {
    jpeg_destroy_decompress(&cinfo);
    std::free(icc);
  }
};

std::uint64_t round_up(std::uint64_t v, std::uint64_t to) { return (v + to - 1) / to * to; }

// The library's own memory for the picture: row buffers of the upsampler and
// colour converter, and for a file of several scans the coefficients of every
// block (a JBLOCK each), in rows and columns rounded to whole MCUs.
std::uint64_t library_bytes(jpeg_decompress_struct& c) {
  std::uint64_t bytes = std::uint64_t{c.output_width} * 256;
  if (jpeg_has_multiple_scans(&c)) {
    for (int i = 0; i < c.num_components; ++i) {
      const jpeg_component_info& ci = c.comp_info[i];
      bytes += round_up(ci.width_in_blocks, static_cast<std::uint64_t>(ci.h_samp_factor)) *
               round_up(ci.height_in_blocks, static_cast<std::uint64_t>(ci.v_samp_factor)) * sizeof(JBLOCK);
    }
  }
  return bytes;
}

// Stored rows [y, y + n) into the band, turning CMYK and grey into RGB.
bool read_band(JpegState& s, std::uint8_t* band, std::uint32_t n) {
  const std::uint32_t ow = s.cinfo.output_width;
  const int comps = s.cinfo.output_components;
  const bool inverted = s.cinfo.saw_Adobe_marker;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t* out = band + std::size_t{i} * ow * 3;
    JSAMPROW target = comps == 3 ? out : s.row.data();
    if (jpeg_read_scanlines(&s.cinfo, &target, 1) != 1) return false;
    if (comps == 1) {
      for (std::size_t x = 0; x < ow; ++x) out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = s.row[x];
    } else if (comps == 4) {
      for (std::size_t x = 0; x < ow; ++x) {
        const std::uint8_t* p = s.row.data() + x * 4;
        out[x * 3] = ink_to_rgb(p[0], p[3], inverted);
        out[x * 3 + 1] = ink_to_rgb(p[1], p[3], inverted);
        out[x * 3 + 2] = ink_to_rgb(p[2], p[3], inverted);
      }
    }
    if (s.errors.truncated) return false;
  }
  return true;
}

bool run(JpegState& s, Bytes file, const DecodeTarget& target) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.progress.progress_monitor = on_progress;
  s.cinfo.progress = &s.progress;
  jpeg_mem_src(&s.cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&s.cinfo, TRUE);

  const std::uint32_t w = s.cinfo.image_width, h = s.cinfo.image_height;
  if (auto ok = check_decoded_size(w, h, 8u * static_cast<unsigned>(s.cinfo.num_components)); !ok) {
    std::snprintf(s.errors.message, JMSG_LENGTH_MAX, "%s", ok.error().c_str());
    return false;
  }
  if (jpeg_read_icc_profile(&s.cinfo, &s.icc, &s.icc_length) && s.icc != nullptr) {
    s.image.icc_profile = std::string(reinterpret_cast<const char*>(s.icc), s.icc_length);
  }

  const J_COLOR_SPACE in = s.cinfo.jpeg_color_space;
  const bool ink = in == JCS_CMYK || in == JCS_YCCK;
  if (ink)
    s.cinfo.out_color_space = JCS_CMYK;
  else if (in == JCS_GRAYSCALE)
    s.cinfo.out_color_space = JCS_GRAYSCALE;
  else
    s.cinfo.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&s.cinfo);

  const std::uint32_t ow = s.cinfo.output_width, oh = s.cinfo.output_height;
  const int comps = s.cinfo.output_components;
  s.writer.emplace(ow, oh, target.orientation, kBandRows);
  const std::uint64_t row_bytes = comps != 3 ? std::uint64_t{ow} * static_cast<unsigned>(comps) : 0;
  if (auto ok = admit(target, *s.writer, file, library_bytes(s.cinfo) + row_bytes); !ok) {
    std::snprintf(s.errors.message, JMSG_LENGTH_MAX, "%s", ok.error().c_str());
    return false;
  }
  jpeg_start_decompress(&s.cinfo);
  s.writer->start(s.image);
  s.row.resize(row_bytes);
  while (s.cinfo.output_scanline < oh) {
    const std::uint32_t y = s.cinfo.output_scanline, n = std::min(kBandRows, oh - y);
    if (!read_band(s, s.writer->open(y, n), n)) break;
    s.writer->close();
  }
  if (s.errors.truncated || s.cinfo.output_scanline < oh) {
    if (!s.errors.truncated) std::snprintf(s.errors.message, JMSG_LENGTH_MAX, "JPEG data ended early");
    return false;
  }
  jpeg_finish_decompress(&s.cinfo);
  return !s.errors.truncated;
}

}  // namespace

Result<DecodedImage> decode_jpeg(Bytes file, const DecodeTarget& target) {
  auto state = std::make_unique<JpegState>();
  state->cinfo.err = jpeg_std_error(&state->errors.pub);
  state->errors.pub.error_exit = on_error;
  state->errors.pub.emit_message = on_message;
  if (!run(*state, file, target)) return std::unexpected(std::string(state->errors.message));
  return std::move(state->image);
}

}  // namespace process::detail
