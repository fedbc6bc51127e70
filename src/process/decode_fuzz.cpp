// Feeds arbitrary bytes to the decoder entry point. The first byte picks the
// extension hint, so files with no signature reach every decoder too; the
// second is skipped (it keeps the inputs of the seed corpus as they are).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "process/process_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::array<const char*, 7> kHints = {"jpg", "png", "webp", "tif", "gif", "qoi", ""};
  const char* hint = kHints[data[0] % kHints.size()];
  auto image = process::decode_image_bytes(std::span(data + 2, size - 2), hint);
  if (image && image->pixels.size() != std::size_t{image->width} * image->height * 3) __builtin_trap();
  return 0;
}
