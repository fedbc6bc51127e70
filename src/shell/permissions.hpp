// What the page may call. The page in window "main" reaches the program's own
// commands freely and, of the shell's commands, only those its one capability
// grants; the table is resolved once at start-up from the permission
// manifests written down in permissions.cpp and never changes afterwards.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;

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

struct Grant {
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // by command key
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;  // by plug-in name
  bool own_commands_need_entries = false;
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

// "Command {} not allowed by ACL" and "Command {} not found".
std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace shell
