/*
 * Turns a request path from the page into one file of the embedded table. serve decodes the path,
 * tries four keys in a fixed order and returns the first entry's bytes, typed by the key that
 * matched rather than by the request: "/about" is sent as HTML because "/about.html" answered.
 * Nothing is kept between calls.
 */
#include "shell/shell_internal.hpp"

#include <array>
#include <utility>

namespace shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure both digits exist: in "%4", i + 2 is 2 and the size is 2, so the "%" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
  }};
  // Only the last path segment is searched, so the dot in "/v1.2/README" does not start an
  // extension.
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

Result<Asset> serve(const embed::Table& table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // Decoding has already run, so a leading "%2F" is dropped like a plain slash.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              std::string("/index.html")};
  for (const auto& key : candidates) {
    const embed::Entry* entry = embed::find(table, key);
    if (entry == nullptr) continue;
    auto bytes = embed::file_bytes(table, *entry);
    // A file that is held but cannot be read ends the request; trying further keys would answer
    // with a different file.
    if (!bytes) return std::unexpected(key + ": " + bytes.error());
    return Asset{key, std::move(*bytes), std::string(content_type(key))};
  }
  return std::unexpected("no embedded file answers " + std::string(request_path));
}

}  // namespace shell
