#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <sodium.h>

namespace platform {
namespace {

constexpr std::string_view kPrefix = "sbox1:";
using Key = std::string;  // crypto_secretbox_KEYBYTES bytes

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::filesystem::path> key_path() {
  auto folder = state_folder();
  if (!folder) return std::nullopt;
  return *folder / "token.key";
}

// A failed key read: the errno, or kWrongSize for a file that holds no whole key
// (left half-written by an older build that wrote the key in place).
constexpr int kWrongSize = -1;

// Through read_regular_file: a FIFO or a link planted at token.key is refused
// at once, where a plain open would block every load and save of the session.
std::expected<Key, int> read_key(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return std::unexpected(bytes.error().value());
  if (bytes->size() != crypto_secretbox_KEYBYTES) return std::unexpected(kWrongSize);
  return std::move(*bytes);
}

std::string key_error_text(int err) {
  return err == kWrongSize ? std::string("token.key has the wrong size") : error_text(err);
}

// Writes a fresh key under a temporary name and only then gives it its name,
// so that no reader ever sees a half-written token.key. With replace false a
// key that another program put in place first wins (link refuses to replace).
std::expected<void, std::string> install_new_key(const std::filesystem::path& path, bool replace) {
  Key key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  if (auto ec = replace_file(path, key, {.mode = 0600, .keep_existing = !replace})) {
    return std::unexpected(error_text(ec));
  }
  return {};
}

// Reads the key, creating it when missing and replacing one that is broken.
std::expected<Key, std::string> read_or_create_key() {
  auto path = key_path();
  if (!path) return std::unexpected(std::string("the state folder cannot be determined"));
  if (auto made = create_private_folders(path->parent_path()); !made) return std::unexpected(made.error());
  auto key = read_key(*path);
  if (key) return *key;
  if (key.error() != ENOENT && key.error() != kWrongSize) return std::unexpected(key_error_text(key.error()));
  if (auto made = install_new_key(*path, key.error() == kWrongSize); !made) return std::unexpected(made.error());
  key = read_key(*path);
  if (!key) return std::unexpected(key_error_text(key.error()));
  return *key;
}

}  // namespace

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::expected<std::string, std::string> protect_token(std::string_view token) {
  if (!sodium_ready()) return std::unexpected(std::string("the crypto library cannot start"));
  auto key = read_or_create_key();
  if (!key) return std::unexpected(key.error());
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                        token.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
  return std::string(kPrefix) + to_base64(sealed);
}

std::optional<std::string> unprotect_token(std::string_view stored) {
  if (!stored.starts_with(kPrefix) || !sodium_ready()) return std::nullopt;
  auto sealed = from_base64(stored.substr(kPrefix.size()));
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  auto path = key_path();
  if (!path) return std::nullopt;
  auto key = read_key(*path);
  if (!key) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
  std::string token(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 sealed->size() - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return std::nullopt;
  return token;
}

}  // namespace platform
