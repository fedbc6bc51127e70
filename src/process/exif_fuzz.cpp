// Feeds arbitrary bytes to the EXIF reader as a whole file (every container)
// and as a bare TIFF block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "process/process_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)process::read_exif_bytes(bytes);
  (void)process::parse_exif(bytes);
  return 0;
}
