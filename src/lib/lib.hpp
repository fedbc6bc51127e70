// The desktop program's top: its start-up, the application context it builds,
// and the handlers the shell calls back (menu, menu events, a later launch,
// the setup hook and the page's commands). All but lib::run are called on the
// main thread by the shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "embed/embedded.hpp"
#include "shell/shell.hpp"

namespace lib {

// The one window's label, by which every part of the program addresses it.
inline constexpr std::string_view kMainWindow = "main";

// The script that tells the page to reload its shoots list.
inline constexpr std::string_view kReloadScript = "window.dispatchEvent(new Event('moravend:reload'))";

// Assembles the program's constant configuration with the embedded web files
// (moved in) and the program's own files (the 32 x 32 window icon as RGBA under
// "/32x32.rgba", the page bridge under "/bridge.js"). Reads no file and no
// environment; fails only when the version text, the icon or the bridge is
// malformed or missing, which a good build never gives.
shell::Result<shell::Context> build_context(embed::Table assets, const embed::Table& program_files);

// What the page learns of the build through its bridge's settings, as compact
// JSON {api_base, web_base, terms_url, privacy_url, support}, for a program
// that talks to api_base: the web base and the terms and privacy pages follow
// it unless the build set them apart. The context carries it for the build's
// own API base.
std::string page_settings(std::string_view api_base);

// The application menu: four submenus, items in order; the first item or
// submenu the shell cannot make ends it with the shell's error.
shell::Result<shell::Menu> build_menu(shell::App& app);

// Menu events: only "reload-list" reaches the page, as the DOM event
// moravend:reload in window "main"; everything is ignored otherwise.
void on_menu_event(shell::App& app, std::string_view item_id);

// A later launch: shows window "main", then focuses it; its arguments and
// working folder change nothing.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The setup hook, called once window "main" exists: starts the update poller
// on a thread of its own.
shell::Result<void> setup(shell::App& app);

// The handler of the page's named commands that start-up installs: the
// command layer's dispatcher itself. Called on the main thread once per
// invocation; false for a name that is no command (the shell then rejects
// the call), otherwise the call is answered exactly once, before the return
// for a synchronous command and later from its task for the others.
inline constexpr auto invoke_handler = &commands::dispatch;

// Starts the desktop program and runs it until its window closes; ends the
// process with the loop's exit code. argv carries the launch's arguments,
// which a later launch hands to the running one; "--automation" lets
// WebDriver drive the window (tests only).
[[noreturn]] void run(int argc, char** argv);

}  // namespace lib
