// Feeds arbitrary bytes to the text readers: the generic parser and the record
// reader with its repeated-key, range and nesting rules. Nothing may crash,
// hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = json::parse_value(text)) {
    (void)json::compact(*v);
    (void)api::selection_manifest_from_value(*v);
    (void)api::process_options_from_value(*v);
  }
  (void)api::parse_selection_manifest(text);
  (void)api::parse_session(text);
  (void)api::deserialize_project_list(text);
  (void)api::parse_export_done(text);
  (void)api::parse_list_answer(text);
  return 0;
}
