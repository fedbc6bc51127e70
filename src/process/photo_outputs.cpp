// Two JPEG files from one decode, within the memory budget of the run.
#include <algorithm>

#include "process/process_internal.hpp"
#include "process/resize_internal.hpp"

namespace process {
namespace {

// What the encoder holds for a picture: every coefficient of a progressive
// file (two bytes a sample), the growing output and its copy, plus its tables.
constexpr std::uint64_t kEncoderBytesPerPixel = 12;
constexpr std::uint64_t kEncoderFixedBytes = 1ull << 20;

std::uint64_t rgb_bytes(std::uint64_t width, std::uint64_t height) { return width * height * 3; }

std::uint64_t encoder_bytes(std::uint64_t width, std::uint64_t height) {
  return width * height * kEncoderBytesPerPixel + kEncoderFixedBytes;
}

// What one output takes besides the decoded image: its resized pixels and the
// resizer's bands of eight source rows (none when no resize is needed), then
// the encoder's buffers.
struct OutputMemory {
  std::uint64_t pixels = 0;
  std::uint64_t bands = 0;
  std::uint64_t encoder = 0;
};

OutputMemory output_memory(std::uint32_t width, std::uint32_t height, std::uint32_t long_edge) {
  auto size = target_size(width, height, long_edge);
  const auto [out_w, out_h] = size ? *size : std::pair{width, height};
  if (out_w == width && out_h == height) return {0, 0, encoder_bytes(width, height)};
  return {rgb_bytes(out_w, out_h), 2 * rgb_bytes(width, 8), encoder_bytes(out_w, out_h)};
}

// The most memory that making both outputs from an upright width x height
// image takes at once: the image, the resized pixels and the encoder's buffers.
std::uint64_t two_outputs_peak(std::uint32_t width, std::uint32_t height, const OutputSpec& main,
                               const OutputSpec& thumb) {
  const std::uint64_t image = rgb_bytes(width, height);
  const OutputMemory small = output_memory(width, height, thumb.long_edge);
  const OutputMemory large = output_memory(width, height, main.long_edge);
  // The thumbnail is made while the image is whole; the image goes before the
  // main output is encoded, unless that output is the image itself.
  return std::max({image + small.pixels + std::max(small.bands, small.encoder), image + large.pixels + large.bands,
                   (large.pixels != 0 ? large.pixels : image) + large.encoder});
}

}  // namespace

std::expected<TwoOutputs, std::string> write_two_outputs(const std::filesystem::path& source, const OutputSpec& main,
                                                         const OutputSpec& thumb, MemoryBudget& budget) {
  auto decoded = decode_image_within(source, budget, [&](std::uint32_t width, std::uint32_t height) {
    return two_outputs_peak(width, height, main, thumb);
  });
  if (!decoded) return std::unexpected(decoded.error());
  DecodedImage& image = decoded->image;
  // The small output first: then the full-size pixels can go as soon as the
  // large output is resized, before its slow encode.
  auto thumb_file = resize_encode_write(image, thumb.long_edge, thumb.quality, thumb.path);
  if (!thumb_file) return std::unexpected(thumb_file.error());
  auto resized = detail::resize_decoded(image, main.long_edge);
  if (!resized) return std::unexpected(resized.error());
  // An output as large as the photo is the photo's own pixels: they stay.
  if (resized->pixels.data() != image.pixels.data()) std::vector<std::uint8_t>().swap(image.pixels);
  auto main_file = detail::encode_and_write(resized->width, resized->height, resized->pixels, main.quality,
                                            image.icc_profile, main.path);
  if (!main_file) return std::unexpected(main_file.error());
  return TwoOutputs{*main_file, *thumb_file};
}

}  // namespace process
