/*
 * Works out the user's data, state, config, pictures and temporary folders from the environment,
 * creates folders closed to other users, and turns paths and error codes into text. The lookups
 * read the environment afresh on each call and cache nothing. Most go through one helper that
 * prefers an XDG variable and falls back to a path below HOME; with neither, the result is empty.
 * A returned path need not exist, so a writer calls create_private_folders first.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <unicode/unistr.h>

#include "platform/platform.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {

// An unset, empty or relative value counts as absent, so callers fall back instead of resolving it
// against the working directory.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home() { return absolute_env("HOME"); }

// With HOME=/home/u and XDG_DATA_HOME unset or relative, ".local/share" gives
// /home/u/.local/share.
std::optional<fs::path> xdg_or_home(const char* variable, const char* below_home) {
  if (auto p = absolute_env(variable)) return p;
  if (auto h = home()) return *h / below_home;
  return std::nullopt;
}

// The line without the ASCII blanks around it: user-dirs.dirs is shell text,
// and the shell knows no other blanks.
std::string_view trim_blanks(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const std::size_t first = line.find_first_not_of(kBlanks);
  // substr throws when it starts at npos, so an all-blank line must leave here.
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// Reads XDG_PICTURES_DIR="..." from user-dirs.dirs; $HOME is expanded as the
// file format allows, nothing else.
std::optional<fs::path> pictures_from_user_dirs() {
  auto config = xdg_or_home("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim_blanks(line);
    constexpr std::string_view key = "XDG_PICTURES_DIR=";
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    // The size check keeps a lone quote from serving as both the opening and the closing one.
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    std::string value(l.substr(1, l.size() - 2));
    if (value.starts_with("$HOME")) {
      auto h = home();
      if (!h) return std::nullopt;
      // 5 is the length of "$HOME": "$HOME/Pics" becomes /home/u/Pics.
      value = h->string() + value.substr(5);
    }
    fs::path p(value);
    // A relative value is passed over and the search goes on.
    if (p.is_absolute()) return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> data_folder() {
  auto base = xdg_or_home("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / "moravend" / "desktop" / "data";
}

// Dots and slashes fail, so an id stays a single file name and cannot climb out of its folder.
bool is_plain_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Only id is checked; folder and extension are joined as given, and the extension brings its own
// dot.
std::optional<fs::path> data_record_path(std::string_view folder, std::string_view id, std::string_view extension) {
  if (!is_plain_id(id)) return std::nullopt;
  auto data = data_folder();
  if (!data) return std::nullopt;
  return *data / folder / (std::string(id) + std::string(extension));
}

std::optional<fs::path> state_folder() {
  auto base = xdg_or_home("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / "moravend" / "desktop";
}

std::optional<fs::path> config_folder() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> pictures_folder() {
  // The Pictures folder belongs to a user profile: without a home there is none.
  auto h = home();
  if (!h) return std::nullopt;
  if (auto p = absolute_env("XDG_PICTURES_DIR")) return p;
  if (auto p = pictures_from_user_dirs()) return p;
  return *h / "Pictures";
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (ec) return fs::path("/tmp");
  return p;
}

// mkdir makes one level, so missing parents come first, by recursion that ends at an existing
// folder or at a path without a further parent. Folders already there keep their mode.
std::expected<void, std::string> create_private_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto r = create_private_folders(folder.parent_path()); !r) return r;
  }
  // EEXIST may mean that another process was quicker; the check below then tells a folder from a
  // file.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(error_text(errno));
  }
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(error_text(std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

std::string path_to_text(const fs::path& p) {
  // ICU replaces each maximal ill-formed part by one U+FFFD, as every repair
  // of UTF-8 in the programs does.
  const std::string& bytes = p.native();
  const auto chars = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::string text;
  chars.toUTF8String(text);
  return text;
}

std::string error_text(int errno_value) { return error_text(std::error_code(errno_value, std::system_category())); }

std::string error_text(const std::error_code& ec) {
  // Only in these categories is the value a system error number: ENOENT ends in "(os error 2)" on
  // Linux.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

}  // namespace platform
