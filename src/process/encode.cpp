// JPEG encoding through the libjpeg API: jpegli where the build has it,
// libjpeg-turbo otherwise, with the same settings either way (YCbCr, 4:4:4,
// progressive, optimised Huffman tables, the source's ICC profile in APP2).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(MORAVEND_HAVE_JPEGLI)
#include <jpegli/encode.h>
// Pastes the library's prefix onto a call, so MORAVEND_JPEG(finish_compress) becomes
// jpegli_finish_compress here and jpeg_finish_compress in the other branch.
#define MORAVEND_JPEG(name) jpegli_##name
#else
#include <jpeglib.h>
#define MORAVEND_JPEG(name) jpeg_##name
#endif

#include "process/process_internal.hpp"

namespace process {
namespace {

struct EncodeErrors {
  // Must stay the first member: on_error casts the library's pointer to this field back to the
  // whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The library requires that error_exit never returns. The text is formatted before the jump,
// because encode_jpeg reads it once run has returned false.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<EncodeErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr, int) {}

// Owned by encode_jpeg and not by run, so a longjmp out of the library skips no destructor and
// cleanup happens on success and failure alike.
struct EncodeState {
  jpeg_compress_struct cinfo{};
  EncodeErrors errors{};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  bool created = false;
  ~EncodeState() {
    if (created) MORAVEND_JPEG(destroy_compress)(&cinfo);
    std::free(out);
  }
};

bool run(EncodeState& s, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb, int quality,
         const std::optional<std::string>& icc) {
  // Library errors in the calls below land here. Locals in run must stay trivially destructible,
  // as the jump would pass over their destructors.
  if (setjmp(s.errors.jump)) return false;
  MORAVEND_JPEG(create_compress)(&s.cinfo);
  s.created = true;
  MORAVEND_JPEG(mem_dest)(&s.cinfo, &s.out, &s.out_size);
  s.cinfo.image_width = width;
  s.cinfo.image_height = height;
  s.cinfo.input_components = 3;
  s.cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set beforehand and resets the other parameters, so the settings below
  // must follow it.
  MORAVEND_JPEG(set_defaults)(&s.cinfo);
#if defined(MORAVEND_HAVE_JPEGLI)
  jpegli_set_distance(&s.cinfo, jpegli_quality_to_distance(quality), FALSE);
  jpegli_set_progressive_level(&s.cinfo, 2);
#else
  // FALSE lets quantiser steps exceed the baseline limit of 255: at quality 1 the tables scale by
  // 50, so a step of 16 becomes 800.
  jpeg_set_quality(&s.cinfo, quality, FALSE);
  jpeg_simple_progression(&s.cinfo);
#endif
  for (int c = 0; c < s.cinfo.num_components; ++c) {
    s.cinfo.comp_info[c].h_samp_factor = 1;
    s.cinfo.comp_info[c].v_samp_factor = 1;
  }
  s.cinfo.optimize_coding = TRUE;
  MORAVEND_JPEG(start_compress)(&s.cinfo, TRUE);
  // The profile's markers must come after start_compress and before the first scanline.
  if (icc && !icc->empty()) {
    MORAVEND_JPEG(write_icc_profile)
    (&s.cinfo, reinterpret_cast<const JOCTET*>(icc->data()), static_cast<unsigned int>(icc->size()));
  }
  const std::size_t stride = std::size_t{width} * 3;
  // write_scanlines advances next_scanline, which both ends the loop and selects the row.
  while (s.cinfo.next_scanline < height) {
    auto row = const_cast<JSAMPROW>(rgb.data() + std::size_t{s.cinfo.next_scanline} * stride);
    MORAVEND_JPEG(write_scanlines)(&s.cinfo, &row, 1);
  }
  MORAVEND_JPEG(finish_compress)(&s.cinfo);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgb, float quality,
                                              const std::optional<std::string>& icc_profile) {
  // Clamping would let NaN through, and converting it to int is undefined.
  if (std::isnan(quality)) return std::unexpected("JPEG quality is not a number");
  if (width == 0 || height == 0 || width > 65500 || height > 65500) {
    return std::unexpected(fmt::format("JPEG cannot hold an image of {}x{} pixels", width, height));
  }
  // The row pointers in run are computed without bounds checks and rely on this exact size.
  if (rgb.size() != std::size_t{width} * height * 3) {
    return std::unexpected("Pixel buffer size does not match the image dimensions");
  }
  // A profile spans at most 255 APP2 markers, each with 65519 bytes left after its 14-byte header.
  if (icc_profile && icc_profile->size() > 255u * 65519u) return std::unexpected("ICC profile is too large for JPEG");
  // Out-of-range values are clamped, not refused: 0 becomes 1, 84.5 becomes 85 and 130 becomes
  // 100.
  const int q = static_cast<int>(std::round(std::clamp(quality, 1.0f, 100.0f)));
  auto state = std::make_unique<EncodeState>();
#if defined(MORAVEND_HAVE_JPEGLI)
  state->cinfo.err = jpegli_std_error(&state->errors.pub);
#else
  state->cinfo.err = jpeg_std_error(&state->errors.pub);
#endif
  // Set after std_error, which fills in the default handlers; the default error_exit would end the
  // process.
  state->errors.pub.error_exit = on_error;
  state->errors.pub.emit_message = on_message;
  if (!run(*state, width, height, rgb, q, icc_profile)) return std::unexpected(std::string(state->errors.message));
  return std::vector<std::uint8_t>(state->out, state->out + state->out_size);
}

}  // namespace process
