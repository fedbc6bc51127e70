// The asset server of the app address: answers the page's requests from the
// embedded table alone, never from the file system.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "embed/embedded.hpp"

namespace shell {

struct Asset {
  std::string key;           // the table key that answered ("/index.html")
  std::string bytes;         // the file, decompressed for this request
  std::string content_type;  // by the file's kind; UTF-8 for text
};

// Serves one request path (as the URI carries it, still percent-encoded):
// decode, drop one leading "/", "" stands for "index.html"; then the first of
// path, path + ".html", path + "/index.html" and "index.html" that the table
// holds answers. Fails when none does or the stored stream does not decompress.
std::expected<Asset, std::string> serve(const embed::Table& table, std::string_view request_path);

// "%41" → "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type for a key by its extension.
std::string_view content_type(std::string_view key);

}  // namespace shell
