// The outside world of the programs on Linux: where the per-user folders are,
// how paths become text, and fresh random names. Every root can be moved by
// the environment, so tests never touch a real home folder.
#pragma once

#include <cstddef>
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
// error is the start failure's text.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);
// How a caller shows a folder: open_folder for the programs; tests hand in
// their own so that no file manager starts.
using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// ---- threads that must not throw ----------------------------------------------

// Turns the text of an exception that reached a thread boundary into the
// caller's own wording; `what` is none for an exception not derived from
// std::exception.
using FaultText = std::function<std::string(std::optional<std::string_view> what)>;

// Runs body and answers its outcome; an exception escaping it becomes the
// error fault_text makes of it. The one place where exceptions stop.
std::expected<void, std::string> catch_fault(const std::function<void()>& body, const FaultText& fault_text);

// The same for a body with a result: its result, or the worded fault.
template <class T, class Body>
std::expected<T, std::string> catch_fault_as(Body&& body, const FaultText& fault_text) {
  std::optional<std::expected<T, std::string>> result;
  if (auto ran = catch_fault([&] { result.emplace(body()); }, fault_text); !ran) return std::unexpected(ran.error());
  return std::move(*result);
}

// Runs `work` on max(lanes, 1) threads that take items from a queue the work
// shares, and joins every thread before it returns. A lane that cannot be
// started leaves the queue to the lanes already running. The error is the
// first fault: a lane's exception, or the start failure when no lane started,
// each worded by fault_text.
std::expected<void, std::string> run_lanes(std::size_t lanes, const std::function<void()>& work,
                                           const FaultText& fault_text);

}  // namespace platform
