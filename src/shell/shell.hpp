// The desktop program's application shell on Linux: one GTK window hosting a
// WebKit view, its menu, its app address serving the embedded web files and
// the single-instance hand-over. What the program's own code (src/lib) sees of
// it is here: the application context it is built from, the application handle
// its handlers act through, the menu model and the builder. The window code
// lives in the *_gtk.cpp files, linked into moravend-desk alone; everything
// else is in the core library and runs without a display.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "embed/embedded.hpp"
#include "shell/permissions.hpp"
#include "updates/updates.hpp"

namespace shell {

// ---- the application context -------------------------------------------

struct Identity {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string page;  // a file of the embedded assets, served at the app address
  bool create = true;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> max_width, max_height;
  bool centered = false;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool drag_drop_by_shell = true;  // file drops reach the page as shell events
  bool zoom_hotkeys = false;
  bool https_scheme = false;  // the page's origin is the plain form
  bool private_view = false;  // what the page stores survives restarts
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a whole minisign public-key file
};

struct PackageInfo {
  std::string name;
  updates::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 8-bit RGBA, rows from the top.
struct Icon {
  int width = 0;
  int height = 0;
  std::string rgba;
};

// Everything the shell needs to know about the program, fixed at build time
// and assembled once at start-up (lib::build_context). Never changed afterwards.
struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  bool script_bridge = true;                           // the bridge object and its add-ons in every page
  std::optional<std::string> content_security_policy;  // none: no policy header
  bool freeze_prototypes = false;
  std::string frontend_dist;  // where the web files were taken from at build time
  std::vector<std::string> bundle_icons;
  UpdaterSettings updater;
  PackageInfo package;
  Icon default_window_icon;
  embed::Table assets;           // the web UI, owned by the program image
  bool isolation_frame = false;  // the plain page pattern
  PermissionTable permissions;   // what the page may call (permissions.hpp)
  // The page bridge (bridge.js) and the build settings it hands the page, a
  // JSON object {api_base, web_base, terms_url, privacy_url, support}.
  std::vector<std::string> bridge_scripts;
  std::string page_settings_json;
};

// ---- the menu model ------------------------------------------------------

enum class Predefined {
  about,
  hide,
  hide_others,
  show_all,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  fullscreen,
  minimize,
  maximize,
  close_window,
};

struct MenuItem {
  enum class Kind { predefined, separator, custom };
  Kind kind = Kind::separator;
  Predefined predefined = Predefined::about;  // for Kind::predefined
  std::string id;                             // for Kind::custom
  std::string text;
  bool enabled = true;
  std::string accelerator;  // "CmdOrCtrl+R", "Ctrl+Alt+H", "Alt+F4"; empty: none
};

struct Submenu {
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// The accelerator a predefined item carries (empty: none).
std::string_view default_accelerator(Predefined kind);

// An accelerator in GTK's notation ("CmdOrCtrl+R" → "<Control>r",
// "Alt+F4" → "<Alt>F4"); empty when the text is not one.
std::string gtk_accelerator(std::string_view accelerator);

// ---- the application handle ----------------------------------------------

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  // Maps the window (also after the menu's hide).
  virtual Result<void> show() = 0;
  // Raises the window and gives it the keyboard focus.
  virtual Result<void> set_focus() = 0;
  // Evaluates the script in the window's page; asynchronous, no answer.
  virtual Result<void> eval(std::string_view script) = 0;
};

// What the program's handlers act through. Every call happens on the main thread.
class App {
 public:
  virtual ~App() = default;
  virtual const Context& context() const = 0;
  // The web view window with this label, or none.
  virtual Window* window(std::string_view label) = 0;

  // The menu factory: each call can fail with the shell's text.
  virtual Result<MenuItem> predefined_item(Predefined kind, std::string_view text) = 0;
  virtual Result<MenuItem> separator() = 0;
  virtual Result<MenuItem> custom_item(std::string_view id, std::string_view text, bool enabled,
                                       std::string_view accelerator) = 0;
  virtual Result<Submenu> submenu(std::string_view text, bool enabled, std::vector<MenuItem> items) = 0;
  virtual Result<Menu> menu(std::vector<Submenu> submenus) = 0;

  // The handle the program's commands act through (events to the page, the
  // update state), for work the setup hook starts; none where the shell has
  // no page, as in tests of the menu.
  virtual commands::App* commands_handle() { return nullptr; }
};

// The factory part of App with nothing that can fail: the shell's own.
class PlainMenuFactory : public App {
 public:
  Result<MenuItem> predefined_item(Predefined kind, std::string_view text) override;
  Result<MenuItem> separator() override;
  Result<MenuItem> custom_item(std::string_view id, std::string_view text, bool enabled,
                               std::string_view accelerator) override;
  Result<Submenu> submenu(std::string_view text, bool enabled, std::vector<MenuItem> items) override;
  Result<Menu> menu(std::vector<Submenu> submenus) override;
};

// ---- building and running --------------------------------------------------

struct Builder {
  // The single-instance plug-in's callback: a later launch's arguments and working folder.
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  std::function<Result<void>(App&)> setup;
  std::function<Result<Menu>(App&)> menu;
  std::vector<std::function<void(App&, std::string_view item_id)>> menu_listeners;
  std::vector<std::function<void(App&, std::string_view window_label, std::string_view event)>> window_listeners;
  // The launch's arguments (without the program name), handed to a running instance.
  std::vector<std::string> args;
  // The program's command dispatcher: false for a name it does not know.
  std::function<bool(commands::Invocation)> invoke_handler;
  // The managed update state the update commands reach through the handle.
  std::unique_ptr<updates::Updates> updates;
  // Lets WebDriver drive window "main" (tests only).
  bool automation = false;
};

// Builds the application from the builder and the context and runs the event
// loop until the window closes or the menu's quit ends it. Returns the
// process's exit code: 0 after the loop, and also for a launch that handed
// over to the running instance; 1 when there is no display or the build fails
// (one line on standard error). Main thread only. Defined in the window code.
int run(Builder builder, Context context);

}  // namespace shell
