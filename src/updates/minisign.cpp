// minisign signature check with libsodium: the legacy form (Ed25519 over the
// bytes) and the pre-hashed form (Ed25519 over their BLAKE2b-512), the key id,
// and the global signature that binds the trusted comment.
#include <array>
#include <vector>

#include <sodium.h>

#include "platform/platform.hpp"
#include "updates/updater_internal.hpp"

namespace updates {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
// The space at the end belongs to the prefix; a line without it is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits at line feeds and drops one carriage return before each, so "a\r\nb\n" gives "a" and "b"
// with no empty line after the last feed. The views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

struct PublicKey {
  std::string algorithm;
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

struct Signature {
  std::string algorithm;
  std::string key_id;     // 8 bytes
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

// The second line decodes to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
// The exact size check makes the fixed offsets below valid.
Result<PublicKey> read_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(std::string(kInvalidEncoding));
  auto bin = platform::from_base64(lines[1]);
  if (!bin || bin->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return std::unexpected(std::string(kInvalidEncoding));
  return PublicKey{bin->substr(0, 2), bin->substr(2, 8), bin->substr(10)};
}

// Expects four lines: a comment, 74 bytes in base64 (2 + 8 + 64), the trusted comment and the
// 64-byte global signature. Further lines are ignored.
Result<Signature> read_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string(kInvalidEncoding));
  auto bin = platform::from_base64(lines[1]);
  auto global = platform::from_base64(lines[3]);
  if (!bin || bin->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string(kInvalidEncoding));
  // The trusted comment is kept without its prefix, because the global signature covers only the
  // text after it.
  return Signature{bin->substr(0, 2), bin->substr(2, 8), bin->substr(10), std::string(lines[2].substr(kTrusted.size())),
                   std::move(*global)};
}

// libsodium takes no lengths for the signature and the key and reads 64 and 32 bytes, so callers
// must pass views of those sizes. The size checks in the two readers ensure this.
bool ed25519_valid(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

// Both arguments are base64 of a whole minisign file, whose inner lines are base64 again, so the
// key and the signature are decoded twice. Success requires matching key ids and two valid
// signatures.
Result<void> verify_minisign(std::string_view data, std::string_view pubkey_base64, std::string_view signature_base64) {
  // A repeated call returns 1, which is not an error; only a negative value means failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the signature checker could not be started"));
  auto key_file = platform::from_base64(pubkey_base64);
  if (!key_file) return std::unexpected(std::string("The public key is not valid base64"));
  auto signature_file = platform::from_base64(signature_base64);
  if (!signature_file) return std::unexpected(std::string("The signature is not valid base64"));
  auto key = read_public_key(*key_file);
  if (!key) return std::unexpected(key.error());
  auto sig = read_signature(*signature_file);
  if (!sig) return std::unexpected(sig.error());

  if (key->algorithm != "Ed") return std::unexpected(std::string("Unexpected signature algorithm"));
  // The two forms differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  const bool prehashed = sig->algorithm == "ED";
  if (!prehashed && sig->algorithm != "Ed")
    return std::unexpected(std::string("This signature algorithm is not supported by this implementation"));
  if (sig->key_id != key->key_id)
    return std::unexpected(std::string("The signature was created with a different key than the one provided"));

  bool valid;
  if (prehashed) {
    // The digest has to be 64 bytes and made without a key, as the signer made it; another length
    // gives a different hash and valid signatures would fail.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    valid = ed25519_valid(sig->signature, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                          key->key);
  } else {
    valid = ed25519_valid(sig->signature, data, key->key);
  }
  // The signed message is the 64 raw signature bytes followed directly by the trusted comment. A
  // changed comment therefore fails the check even when the data itself is intact.
  if (valid) valid = ed25519_valid(sig->global_signature, sig->signature + sig->trusted_comment, key->key);
  if (!valid) return std::unexpected(std::string("The signature verification failed"));
  return {};
}

}  // namespace updates
