// A release's signature arrives with the manifest, and the key file is the
// reader's other input: both are parsed line by line and base64-decoded. The
// input is the signed data, the key file and the signature file, split at the
// first two NUL bytes; the files are also tried as the base64 texts
// themselves, so the outer decoding sees any bytes too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"
#include "updates/updater_internal.hpp"

namespace {

std::string_view cut(std::string_view& rest) {
  const auto at = rest.find('\0');
  const std::string_view part = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view signed_data = cut(rest);
  const std::string_view key_file = cut(rest);
  const std::string_view signature_file = rest;
  (void)updates::verify_minisign(signed_data, platform::to_base64(key_file), platform::to_base64(signature_file));
  (void)updates::verify_minisign(signed_data, key_file, signature_file);
  return 0;
}
