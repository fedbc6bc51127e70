// The generic reader takes service replies, stored files and page messages.
// Whatever it accepts must survive the writers: the compact and the pretty
// text read back as the same value, the compact text is a fixed point, and
// the declaration-order copy writes the same text. The record readers step
// over members they do not know with the source's own skip, which must take
// exactly the documents the reader takes. The reader's one-pass path and the
// token reader that words its errors must take the same documents and build
// the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/json_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse_value(text);
  json::TextSource source(text);
  const bool skipped = source.skip() && source.finish();
  if (skipped != value.has_value()) std::abort();
  json::Value direct;
  const bool direct_ok = json::detail::read_value_directly(text, direct);
  json::TextSource tokens(text);
  json::Value token_value;
  const bool token_ok = json::detail::read_generic(tokens, token_value) && tokens.finish();
  if (direct_ok != token_ok || direct_ok != value.has_value()) std::abort();
  if (direct_ok && direct != token_value) std::abort();
  if (!value) return 0;
  const std::string compact = json::compact(*value);
  auto again = json::parse_value(compact);
  auto pretty = json::parse_value(json::pretty(*value));
  if (!again || !pretty || *again != *value || *pretty != *value) std::abort();
  if (json::compact(*again) != compact || json::compact(json::to_ordered(*value)) != compact) std::abort();
  return 0;
}
