// The JPEG copies come from the photographer's disk: any bytes may reach the
// marker scan that places the XMP segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/import_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view jpeg(reinterpret_cast<const char*>(data), size);
  static const std::string packet = import::xmp_packet(3, std::string("fuzz"));
  auto out = import::embed_xmp(jpeg, packet);
  if (!out) return 0;
  // One new segment at most is added; the scan only ever drops bytes otherwise.
  if (out->size() > jpeg.size() + packet.size() + 33 || !out->starts_with("\xFF\xD8")) std::abort();
  return 0;
}
