// The desktop program's application shell on Linux: one GTK window hosting a
// WebKit view, its menu, its app address serving the embedded web files and
// the single-instance hand-over. What the program's own code (src/lib) sees of
// it is here: the application context it is built from, the application handle
// its handlers act through, the menu model and the builder; and what the test
// bridge (tools/uibridge) serves as the window does: the embedded files and a
// fresh invoke key. The window code lives in the *_gtk.cpp files, linked into
// moravend-desk alone; everything else is in the shell's library and runs
// without a display.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "embed/embedded.hpp"
#include "updates/updates.hpp"

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;

// ---- what the page may call ----------------------------------------------------

struct Grant {
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The page's one capability resolved against the permission manifests: the
// grants by command key ("plugin:dialog|open"), and the opener's URL scope.
struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // by command key
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;  // by plug-in name
  bool own_commands_need_entries = false;
};

// The program's table, resolved from the manifests written down in
// permissions.cpp; fails only on a name no manifest defines.
Result<PermissionTable> permission_table();

// ---- the application context -------------------------------------------

struct Identity {
  std::string product_name;  // the application's name, and the title of message boxes
  std::string version;       // what the page's version request answers
  std::string identifier;    // names the single-instance lock and socket
};

// The one window. Whatever is not here keeps the shell's default.
struct WindowConfig {
  std::string label;
  std::string page;  // a file of the embedded assets, served at the app address
  std::string title;
  int width = 800;  // the page's size at creation; the menu bar comes on top
  int height = 600;
  int min_width = 0;
  int min_height = 0;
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
  WindowConfig window;
  Icon default_window_icon;
  embed::Table assets;          // the web UI, owned by the program image
  PermissionTable permissions;  // what the page may call
  // The page bridge (bridge.js), injected into every page the program serves,
  // and the build settings it hands the page, a JSON object {api_base,
  // web_base, terms_url, privacy_url, support}.
  std::string bridge_script;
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
  // update state, the runtime), for work the setup hook starts; none where
  // the shell has no page, as in tests of the menu.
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
  // The program's command dispatcher (commands::dispatch): false for a name
  // it does not know, which the shell then rejects.
  std::function<bool(commands::Invocation&)> invoke_handler;
  // The managed update state the update commands reach through the handle.
  std::unique_ptr<updates::Updates> updates;
  // The runtime the commands run their tasks on; lives as long as the
  // process, as tasks may still run when the loop has ended.
  commands::Runtime* runtime = nullptr;
  // Lets WebDriver drive window "main" (tests only).
  bool automation = false;
};

// Builds the application from the builder and the context and runs the event
// loop until the window closes or the menu's quit ends it. Returns the
// process's exit code: 0 after the loop, and also for a launch that handed
// over to the running instance; 1 when there is no display or the build fails
// (one line on standard error). Main thread only. Defined in the window code.
int run(Builder builder, Context context);

// ---- what the test bridge serves as the window does -----------------------------

struct Asset {
  std::string key;           // the table key that answered ("/index.html")
  std::string bytes;         // the file, decompressed for this request
  std::string content_type;  // by the file's kind; UTF-8 for text
};

// The asset server of the app address, answering from the embedded table
// alone, never from the file system. Serves one request path (as the URI
// carries it, still percent-encoded): decode, drop one leading "/", ""
// stands for "index.html"; then the first of path, path + ".html",
// path + "/index.html" and "index.html" that the table holds answers. Fails
// when none does or the stored stream does not decompress.
Result<Asset> serve(const embed::Table& table, std::string_view request_path);

// 32 random bytes as hex, fresh for every call: the key that only the page's
// own bridge script learns, so that a call without it comes from something
// else. Empty when no randomness is to be had, which lets no call through.
std::string new_invoke_key();

}  // namespace shell
