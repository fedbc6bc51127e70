// The update manifest comes from the network: any bytes may reach its reader.
// What it accepts must be an offer the updater can act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updates/updater_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> keys = updates::platform_keys();
  auto offer = updates::read_manifest(body, keys);
  if (!offer) return 0;
  // The version text handed on reads back as the version that was compared.
  auto again = updates::parse_version(offer->release.version);
  if (!again || updates::compare_versions(*again, offer->version) != 0 || again->text() != offer->release.version)
    std::abort();
  const std::string& url = offer->release.download_url;
  if (!url.starts_with("https://") && !url.starts_with("http://")) std::abort();
  (void)updates::describe_update(offer->release);
  return 0;
}
