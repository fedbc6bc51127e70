// Inside the shell, the parts that need no window, shared by the window code
// and the tests: how a call from the page is admitted, the page bridge's
// native half, the asset server's pieces and where the page keeps its data.
// The single-instance hand-over has its own header (instance_internal.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "shell/shell.hpp"

namespace shell {

// ---- what the page may call ------------------------------------------------------
// The page in window "main" reaches the program's own commands freely and, of
// the shell's commands, only those its one capability grants; the table is
// resolved once at start-up from the permission manifests written down in
// permissions.cpp and never changes afterwards.

struct Permission {
  std::string id;  // "allow-open", "deny-open", ...
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::vector<std::string> scope_allow;  // "url" patterns
  std::vector<std::string> scope_deny;
};

// One plug-in's (or core module's) permissions and its default set. The set
// names permissions of the same manifest, or for "core" whole other sets.
struct Manifest {
  std::string key;  // "core:window", "dialog", ...
  std::vector<std::string> default_set;
  std::vector<Permission> permissions;
};

struct Capability {
  std::vector<std::string> windows;
  bool local = true;  // local content only
  std::vector<std::string> permissions;
};

// The program's fourteen manifests and its one capability.
const std::vector<Manifest>& manifests();
const Capability& capability();

// Resolves the capability's permissions (sets expanded) into the table; fails
// on a name no manifest defines.
Result<PermissionTable> resolve(const std::vector<Manifest>& manifests, const Capability& capability);

// One call from the page as the shell sees it.
struct Call {
  std::string_view key;      // the invoke key the call carries
  std::string_view name;     // "plugin:dialog|open" or an own command's name
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of the calling web view
  std::string_view origin;   // address of the calling page
};

struct Admission {
  enum class Verdict {
    dropped,        // wrong invoke key: no answer at all
    refused,        // answered at once with `refusal`
    shell_command,  // goes to the plug-in `plugin`, command `command`
    own_command,    // goes to the program's dispatcher
  };
  Verdict verdict = Verdict::dropped;
  std::string refusal;
  std::string plugin;
  std::string command;
};

// The admission of one call, in order: invoke key, origin, split, access
// check, decision. invoke_key is the shell's own.
Admission admit(const PermissionTable& table, std::string_view invoke_key, const Call& call);

// A wildcard pattern over the whole text, case-sensitive, "*" matching any run
// of characters including "/". The one matcher of every check here: origins,
// window labels and the opener's addresses.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The program's own content: every address served under moravend://app/.
inline constexpr std::string_view kLocalContent = "moravend://app/*";
// The origin of those pages, as a page's location.origin gives it.
inline constexpr std::string_view kLocalOrigin = "moravend://app";

// Whether a page address is the program's own content (kLocalContent).
bool is_local_origin(std::string_view address);

// Whether the opener may open the address: it matches an allowed "url"
// pattern of the plug-in's scope row and no denied one.
bool url_in_scope(const ScopeValues& scope, std::string_view url);

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view name);

// ---- the page bridge ---------------------------------------------------------------
// The native half of bridge.js: the script put into the page, the page's
// messages and the script that delivers an event. bridge_gtk.cpp wires them
// to WebKit.

// The bridge script with its invoke key and the page's settings (a JSON object
// text) put in.
std::string bridge_script(std::string_view source, std::string_view invoke_key, std::string_view settings_json);

// One message from the page, read once: the invoke key it carries, the
// command's name and its arguments (an empty object when absent).
struct BridgeMessage {
  std::string key;
  std::string name;
  json::Value args;
};
// None when the text is not a JSON object with key and name texts.
std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text);

// The script that hands one event to the page's listeners, in a page of the
// program's own origin and nowhere else. The payload is read and written
// again by the JSON writer, so no text of it is pasted into the script; none
// when it is not JSON.
std::optional<std::string> emit_script(std::string_view event, std::string_view payload_json);

// ---- the asset server's pieces -------------------------------------------------------

// "%41" → "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type for a key by its extension.
std::string_view content_type(std::string_view key);

// ---- where the page keeps its data ---------------------------------------------------

// ${XDG_DATA_HOME:-$HOME/.local/share}/moravend/desktop/webview: the page's
// local storage and other site data, beside the program's data folder so it
// survives restarts and updates. None without a home. Nothing is created.
std::optional<std::filesystem::path> webview_data_folder();

// ${XDG_CACHE_HOME:-$HOME/.cache}/moravend/desktop/webview. Nothing is created.
std::optional<std::filesystem::path> webview_cache_folder();

}  // namespace shell
