// The update manifest as the service serves it, the endpoint rules and the
// status texts of the updater's requests.
#include <sys/utsname.h>

#include <fmt/format.h>

#include "updates/updater_internal.hpp"

namespace updates {
namespace {

// A field that may be absent or null; present, it must be a string.
Result<std::optional<std::string>> optional_string(const json::Value& o, const char* key) {
  // Gives three outcomes: an error for a wrong type, an empty optional for an absent or null
  // field, and otherwise the string. Callers must test the Result first and the optional second.
  // The object o must already be known to be a JSON object.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected a string for `{}`", it->type_name(), key));
  return std::optional<std::string>(it->get<std::string>());
}

// Builds on optional_string: its type error is passed on unchanged, and its empty optional becomes
// an error that names the key. An empty string counts as set and is returned.
Result<std::string> required_string(const json::Value& o, const char* key) {
  auto v = optional_string(o, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(fmt::format("the `{}` field was not set on the updater response", key));
  // The first star opens the Result, the second the optional; both were checked above.
  return **v;
}

// The download address must be one the client fetches; anything else would
// fail later with a less helpful text.
Result<void> check_url(const std::string& url) {
  if (url.starts_with("https://") || url.starts_with("http://")) return {};
  return std::unexpected(fmt::format("invalid value for `url`: {} is not an http or https address", url));
}

std::string_view host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 address has colons of its own, so it is cut at the bracket before the port rule below
  // can split it: "[::1]:80" gives "[::1]". Without a closing bracket, find returns npos, adding 1
  // wraps to 0, and the host is empty.
  if (rest.starts_with("[")) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

// The order is the order of preference, because read_manifest takes the first key the manifest
// has. On an x86_64 machine the keys are "linux-x86_64-run" and then "linux-x86_64".
std::vector<std::string> platform_keys() {
  struct utsname u {};
  // The machine name is read at run time; the fixed name is used only when uname fails.
  std::string arch = ::uname(&u) == 0 ? u.machine : "x86_64";
  return {fmt::format("linux-{}-run", arch), fmt::format("linux-{}", arch)};
}

// Accepts two shapes of manifest: a `platforms` object with one entry for each key, or `url` and
// `signature` directly at the top level. Version, notes and date are checked before either shape
// is looked at, so an error there is reported even when no download fits this machine. The first
// problem found ends the reading, and no partly filled Offer is returned.
Result<Offer> read_manifest(std::string_view body, std::span<const std::string> keys) {
  auto parsed = json::parse_value(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Value& m = *parsed;
  if (!m.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected the update manifest object", m.type_name()));

  auto version_text = required_string(m, "version");
  if (!version_text) return std::unexpected(version_text.error());
  auto version = parse_version(*version_text);
  if (!version) return std::unexpected(fmt::format("invalid value for `version`: {}", version.error()));
  auto notes = optional_string(m, "notes");
  if (!notes) return std::unexpected(notes.error());
  // The date is checked for its form when present, but is not carried into the Offer.
  auto pub_date = optional_string(m, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    if (auto ok = check_rfc3339(**pub_date); !ok)
      return std::unexpected(fmt::format("invalid value for `pub_date`: {}", ok.error()));
  }

  Offer offer;
  offer.version = std::move(*version);
  // Taken from the parsed version, not from the manifest's raw text, so both fields of the Offer
  // name the same version. It has to follow the move into offer.version above.
  offer.release.version = offer.version.text();
  offer.release.notes = std::move(*notes);
  auto platforms = m.find("platforms");
  // A null `platforms` counts as absent and leads to the top-level fields. An empty object does
  // not: it ends in the error that lists the tried keys.
  if (platforms != m.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return std::unexpected(
          fmt::format("invalid type: {}, expected an object for `platforms`", platforms->type_name()));
    // The order of keys decides, not the order in the manifest. The first key present is final: if
    // its entry lacks a signature or has a bad address, reading fails and the next key is not
    // tried.
    for (const std::string& key : keys) {
      auto entry = platforms->find(key);
      // Only a missing key moves on to the next one. An entry that is present but null fails the
      // type check below.
      if (entry == platforms->end()) continue;
      if (!entry->is_object())
        return std::unexpected(
            fmt::format("invalid type: {}, expected an object for `platforms.{}`", entry->type_name(), key));
      auto url = required_string(*entry, "url");
      if (!url) return std::unexpected(url.error());
      auto signature = required_string(*entry, "signature");
      if (!signature) return std::unexpected(signature.error());
      if (auto ok = check_url(*url); !ok) return std::unexpected(ok.error());
      offer.release.download_url = std::move(*url);
      offer.release.signature = std::move(*signature);
      return offer;
    }
    // Lists the keys in the order they were tried, each in backquotes and separated by commas, as
    // in `linux-x86_64-run`, `linux-x86_64`.
    std::string tried;
    for (const std::string& key : keys) tried += fmt::format("{}`{}`", tried.empty() ? "" : ", ", key);
    return std::unexpected(
        fmt::format("None of the fallback platforms {} were found in the response `platforms` object", tried));
  }
  // The top-level form names no platform, so keys has no influence here and the same download is
  // offered whatever the machine.
  auto url = required_string(m, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = required_string(m, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = check_url(*url); !ok) return std::unexpected(ok.error());
  offer.release.download_url = std::move(*url);
  offer.release.signature = std::move(*signature);
  return offer;
}

// True for both http and https addresses whose host is this machine. The host is compared exactly
// as host_of returns it: the brackets of "[::1]" are part of the text, and "LOCALHOST" does not
// match.
bool is_loopback_http(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  std::string_view host = host_of(url);
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // Only a dotted address: "127.example.com" is a name anybody may own.
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

// Allows https to any host but plain http only to this machine, where the request does not cross a
// network. An empty endpoint gets a text of its own, because it means that nothing was configured
// and not that the protocol is wrong.
Result<void> check_endpoint(std::string_view endpoint) {
  if (endpoint.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
  if (endpoint.starts_with("https://") || (endpoint.starts_with("http://") && is_loopback_http(endpoint))) return {};
  return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
}

// Turns a status into text for messages: 404 gives "404 Not Found". A code that is not in the
// table, such as 306 or 599, gives a fixed text without the number.
std::string status_with_reason(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {{100, "Continue"},
                                                                   {101, "Switching Protocols"},
                                                                   {102, "Processing"},
                                                                   {103, "Early Hints"},
                                                                   {200, "OK"},
                                                                   {201, "Created"},
                                                                   {202, "Accepted"},
                                                                   {203, "Non Authoritative Information"},
                                                                   {204, "No Content"},
                                                                   {205, "Reset Content"},
                                                                   {206, "Partial Content"},
                                                                   {207, "Multi-Status"},
                                                                   {208, "Already Reported"},
                                                                   {226, "IM Used"},
                                                                   {300, "Multiple Choices"},
                                                                   {301, "Moved Permanently"},
                                                                   {302, "Found"},
                                                                   {303, "See Other"},
                                                                   {304, "Not Modified"},
                                                                   {305, "Use Proxy"},
                                                                   {307, "Temporary Redirect"},
                                                                   {308, "Permanent Redirect"},
                                                                   {400, "Bad Request"},
                                                                   {401, "Unauthorized"},
                                                                   {402, "Payment Required"},
                                                                   {403, "Forbidden"},
                                                                   {404, "Not Found"},
                                                                   {405, "Method Not Allowed"},
                                                                   {406, "Not Acceptable"},
                                                                   {407, "Proxy Authentication Required"},
                                                                   {408, "Request Timeout"},
                                                                   {409, "Conflict"},
                                                                   {410, "Gone"},
                                                                   {411, "Length Required"},
                                                                   {412, "Precondition Failed"},
                                                                   {413, "Payload Too Large"},
                                                                   {414, "URI Too Long"},
                                                                   {415, "Unsupported Media Type"},
                                                                   {416, "Range Not Satisfiable"},
                                                                   {417, "Expectation Failed"},
                                                                   {418, "I'm a teapot"},
                                                                   {421, "Misdirected Request"},
                                                                   {422, "Unprocessable Entity"},
                                                                   {423, "Locked"},
                                                                   {424, "Failed Dependency"},
                                                                   {426, "Upgrade Required"},
                                                                   {428, "Precondition Required"},
                                                                   {429, "Too Many Requests"},
                                                                   {431, "Request Header Fields Too Large"},
                                                                   {451, "Unavailable For Legal Reasons"},
                                                                   {500, "Internal Server Error"},
                                                                   {501, "Not Implemented"},
                                                                   {502, "Bad Gateway"},
                                                                   {503, "Service Unavailable"},
                                                                   {504, "Gateway Timeout"},
                                                                   {505, "HTTP Version Not Supported"},
                                                                   {506, "Variant Also Negotiates"},
                                                                   {507, "Insufficient Storage"},
                                                                   {508, "Loop Detected"},
                                                                   {510, "Not Extended"},
                                                                   {511, "Network Authentication Required"}};
  // A plain search from the start, so the table does not depend on being sorted; a new code can be
  // added anywhere as long as it appears once.
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return fmt::format("{} {}", code, phrase);
  return "<unknown status code>";
}

}  // namespace updates
