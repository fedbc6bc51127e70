// The updater's pieces, open to tests: the manifest reader,
// the signature check, the installer's kind and start.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updates/updates.hpp"

namespace updates {

// Accepts an RFC 3339 date and time; the error is the reason.
Result<void> check_rfc3339(std::string_view text);

// The platform keys tried in the manifest, in order: linux-{arch}-run, then
// linux-{arch}, arch as uname names the machine.
std::vector<std::string> platform_keys();

// What the manifest offers for the first of keys that it has.
struct Offer {
  Version version;
  Release release;
};
// Reads an update manifest; the error is the reader's text.
Result<Offer> read_manifest(std::string_view body, std::span<const std::string> keys);

// True for an http or https address whose host is loopback.
bool is_loopback_http(std::string_view url);
// The endpoint as the updater accepts it, or the text why not.
Result<void> check_endpoint(std::string_view endpoint);

// Verifies a minisign signature over data: both arguments are the base64 of a
// whole public-key file and a whole signature file.
Result<void> verify_minisign(std::string_view data, std::string_view pubkey_base64, std::string_view signature_base64);

// The text of a download, or of what an archive unpacks to, that grows past
// cap bytes.
std::string size_limit_text(std::size_t cap);

// The executable that verified update bytes stand for: the bytes themselves
// for a script or ELF file, the first ".run" entry of a ZIP archive. Unpacked
// bytes count against cap.
Result<std::string> installer_program(std::string bytes, std::size_t cap);

// Writes the program as moravend-installer.run (0700) into a fresh folder
// under temp and starts it detached with [file, "/P", "/R", "/UPDATE", "/ARGS",
// args...]. The error is the text of the step that failed; the folder is then
// removed again.
Result<std::filesystem::path> start_installer(const std::filesystem::path& temp, std::string_view program,
                                              std::span<const std::string> args);

// "404 Not Found", or "<unknown status code>" for a code without a phrase.
std::string status_with_reason(long status);

}  // namespace updates
