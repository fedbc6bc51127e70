// The outside world of the programs on Linux: where the per-user folders are,
// how paths become text, and fresh random names. Every root can be moved by
// the environment, so tests never touch a real home folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ${XDG_DATA_HOME:-$HOME/.local/share}/moravend/desktop/data; none when neither
// variable gives an absolute path. Nothing is created.
std::optional<std::filesystem::path> data_folder();

// ${XDG_STATE_HOME:-$HOME/.local/state}/moravend/desktop, where per-user secrets
// live; none when undetermined. Nothing is created.
std::optional<std::filesystem::path> state_folder();

// The user's Pictures folder: XDG_PICTURES_DIR from the environment, then from
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Pictures; none without a home.
// Nothing is created.
std::optional<std::filesystem::path> pictures_folder();

// The system temp folder (TMPDIR moves it).
std::filesystem::path temp_folder();

// Creates the folder and its missing parents; new folders get mode 0700.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// A path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& p);

// A random version-4 UUID, 36 lower-case characters with hyphens.
std::string new_uuid();

// The description of an operating-system error code, as the user sees it.
std::string error_text(const std::error_code& ec);

// Shows a folder in the file manager: starts xdg-open with the absolute path as
// its one argument (argument vector, no shell) and does not wait for it. The
// error is the start failure's text. Tests replace the opener.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);
using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
// Installs the opener used by open_folder; an empty one restores xdg-open.
void set_folder_opener(FolderOpener opener);

// Opens an address with the desktop's handler for its scheme: starts xdg-open
// with the address as its one argument (argument vector, no shell) and does
// not wait for it. An address that could read as an option is refused.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace platform
