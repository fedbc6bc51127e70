// Feeds arbitrary bytes to the text readers: the generic parser and the record
// reader with its repeated-key, range and nesting rules. Nothing may crash,
// hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = json::parse_value(text)) {
    (void)json::compact(*v);
    (void)records::selection_manifest_from_value(*v);
    (void)records::process_options_from_value(*v);
  }
  (void)records::parse_selection_manifest(text);
  (void)records::parse_session(text);
  (void)records::deserialize_project_list(text);
  return 0;
}
