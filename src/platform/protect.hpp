// Protection of the session token at rest: libsodium secretbox under a random
// per-user key kept in the state folder (token.key, 0600), so that a copied
// session.json alone does not give the token away.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The token sealed and written as text ("sbox1:" and Base64 of nonce and box).
// Creates the key (and the state folder, 0700) on first need; the error is the
// platform's description of what failed.
std::expected<std::string, std::string> protect_token(std::string_view token);

// The token inside a text made by protect_token, or none when the text is not
// one or does not open under this user's key.
std::optional<std::string> unprotect_token(std::string_view stored);

}  // namespace platform
