/*
 * Decides which calls from a page reach the program or a plug-in. The manifests and the capability
 * are expanded by resolve into a table of command keys such as "plugin:dialog|open", and admit
 * then checks each call against that table without changing it. The opener's address patterns are
 * gathered in the same pass but tested apart, through url_in_scope. Origins, window labels and
 * addresses all go through wildcard_match, so a change there shifts every one of these checks.
 */
#include "shell/shell_internal.hpp"

#include <algorithm>
#include <set>

namespace shell {

namespace {

// "open_url" → "open-url": permission names use "-" for "_".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A core module's manifest: its default set allows each of `granted` but the
// commands in `own_permission_only`; every command also has a deny permission.
Manifest module(std::string key, std::vector<std::string> granted, std::vector<std::string> own_permission_only = {},
                std::vector<std::string> ungranted = {}) {
  Manifest m{std::move(key), {}, {}};
  // For "app_show" this adds "allow-app-show" and "deny-app-show" but keeps the underscore in the
  // command lists, because admit compares a call's name with that spelling.
  auto add = [&](const std::string& command, bool in_default) {
    m.permissions.push_back({"allow-" + dashed(command), {command}, {}, {}, {}});
    m.permissions.push_back({"deny-" + dashed(command), {}, {command}, {}, {}});
    if (in_default) m.default_set.push_back("allow-" + dashed(command));
  };
  for (const auto& c : granted) add(c, true);
  // Both lists are treated alike: their permissions exist but stay out of the default set. A
  // capability has to name such a permission itself, as the program's own does with
  // "core:window:allow-start-dragging".
  for (const auto& c : own_permission_only) add(c, false);
  for (const auto& c : ungranted) add(c, false);
  return m;
}

std::vector<Manifest> make_manifests() {
  std::vector<Manifest> list;
  // Has no permissions of its own; its default set names the default sets of the nine core
  // modules, so "core:default" pulls them all in. Each needs its manifest in the list below, or
  // resolve fails.
  list.push_back(
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"},
       {}});
  list.push_back(module("core:app",
                        {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                         "supports_multiple_windows", "version", "shell_version"},
                        {}, {"app_show", "app_hide", "set_app_theme"}));
  list.push_back(module("core:event", {"emit", "emit_to", "listen", "unlisten"}));
  list.push_back(module("core:image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  list.push_back(module("core:menu", {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"}));
  list.push_back(module("core:path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                      "resolve_directory"}));
  list.push_back(module("core:resources", {"close"}));
  list.push_back(module("core:tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
  list.push_back(module("core:webview",
                        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, {},
                        {"create_webview", "set_webview_focus", "webview_close"}));
  list.push_back(
      module("core:window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                             "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                             "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                             "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                             "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                             "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                             "scale_factor",       "scene_identifier",   "theme",           "title"},
             {"start_dragging"}, {"toggle_maximize", "unmaximize", "unminimize", "maximize", "minimize", "close"}));

  Manifest dialog{"dialog", {"allow-message", "allow-save", "allow-open"}, {}};
  // allow-ask and allow-confirm grant the same command as allow-message. Likewise deny-ask alone
  // would put "message" in the denied map and so refuse that command outright, even with
  // allow-message granted.
  dialog.permissions = {
      {"allow-message", {"message"}, {}, {}, {}}, {"allow-save", {"save"}, {}, {}, {}},
      {"allow-open", {"open"}, {}, {}, {}},       {"allow-ask", {"message"}, {}, {}, {}},
      {"allow-confirm", {"message"}, {}, {}, {}}, {"deny-ask", {}, {"message"}, {}, {}},
      {"deny-confirm", {}, {"message"}, {}, {}},  {"deny-message", {}, {"message"}, {}, {}},
      {"deny-open", {}, {"open"}, {}, {}},        {"deny-save", {}, {"save"}, {}, {}},
  };
  list.push_back(std::move(dialog));

  Manifest opener{"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}, {}};
  // allow-default-urls names no command and carries only address patterns, which resolve puts in
  // the opener's scope row. Without it in the default set, open_url would still be granted but no
  // address would be in scope.
  opener.permissions = {
      {"allow-open-url", {"open_url"}, {}, {}, {}},
      {"allow-reveal-item-in-dir", {"reveal_item_in_dir"}, {}, {}, {}},
      {"allow-default-urls", {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}, {}},
      {"allow-open-path", {"open_path"}, {}, {}, {}},
      {"deny-open-path", {}, {"open_path"}, {}, {}},
      {"deny-open-url", {}, {"open_url"}, {}, {}},
      {"deny-reveal-item-in-dir", {}, {"reveal_item_in_dir"}, {}, {}},
  };
  list.push_back(std::move(opener));

  Manifest process{"process", {"allow-exit", "allow-restart"}, {}};
  process.permissions = {{"allow-exit", {"exit"}, {}, {}, {}},
                         {"allow-restart", {"restart"}, {}, {}, {}},
                         {"deny-exit", {}, {"exit"}, {}, {}},
                         {"deny-restart", {}, {"restart"}, {}, {}}};
  list.push_back(std::move(process));

  Manifest updater{"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}, {}};
  // The ids made here must equal those spelled out in the default set: "download_and_install"
  // gives "allow-download-and-install". A mismatch makes resolve fail on "updater:default".
  for (std::string c : {"check", "download", "install", "download_and_install"}) {
    updater.permissions.push_back({"allow-" + dashed(c), {c}, {}, {}, {}});
    updater.permissions.push_back({"deny-" + dashed(c), {}, {c}, {}, {}});
  }
  list.push_back(std::move(updater));
  return list;
}

// Whether any of the patterns matches the whole text.
bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return wildcard_match(p, text); });
}

// "core:window" → "window"; "dialog" → "dialog".
std::string plugin_of(std::string_view manifest_key) {
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  return std::string(manifest_key);
}

}  // namespace

const std::vector<Manifest>& manifests() {
  // Built on the first call and kept, so the returned reference stays good for the rest of the
  // run.
  static const std::vector<Manifest> list = make_manifests();
  return list;
}

const Capability& capability() {
  static const Capability c{{"main"},
                            true,
                            {"core:default", "core:window:allow-start-dragging", "dialog:default", "opener:default",
                             "process:default", "updater:default"}};
  return c;
}

// Expands names from a stack and fills the table as it goes. The first bad name ends the whole run
// with an error, and the partly filled table is discarded.
Result<PermissionTable> resolve(const std::vector<Manifest>& list, const Capability& cap) {
  auto manifest_named = [&](std::string_view key) -> const Manifest* {
    for (const auto& m : list)
      if (m.key == key) return &m;
    return nullptr;
  };
  PermissionTable table;
  // Every row gets a copy of this one grant. Its web view list stays empty, so for these rows
  // admit decides on the window label.
  Grant grant{cap.local, cap.windows, {}};
  std::set<std::string> done;
  // A name is "<manifest>:<permission or set>"; the manifest key may itself hold ":".
  std::vector<std::string> todo(cap.permissions.rbegin(), cap.permissions.rend());
  // Names were stacked in reverse, and a set's entries are too, so they come off in the order they
  // are listed.
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    // A name reached by two routes counts once, which keeps its grants from doubling and ends the
    // loop even if sets name each other. Two different permissions for one command still add two
    // grants.
    if (!done.insert(name).second) continue;
    // Splitting at the last colon turns "core:window:allow-start-dragging" into the key
    // "core:window" and the id "allow-start-dragging"; the first colon would give the key "core".
    auto colon = name.rfind(':');
    if (colon == std::string::npos) return std::unexpected("permission without a manifest: " + name);
    const Manifest* m = manifest_named(std::string_view(name).substr(0, colon));
    std::string local = name.substr(colon + 1);
    if (m == nullptr) return std::unexpected("unknown permission " + name);
    if (local == "default") {
      for (auto it = m->default_set.rbegin(); it != m->default_set.rend(); ++it) {
        // An entry without a colon belongs to this manifest, so "allow-emit" in core:event becomes
        // "core:event:allow-emit". One with a colon, such as "core:path:default", is already a
        // full name.
        todo.push_back(it->find(':') == std::string::npos ? m->key + ":" + *it : *it);
      }
      continue;
    }
    auto p =
        std::find_if(m->permissions.begin(), m->permissions.end(), [&](const Permission& x) { return x.id == local; });
    if (p == m->permissions.end()) return std::unexpected("unknown permission " + name);
    // Calls name a core module without "core:", so start_dragging of core:window gets the key
    // "plugin:window|start_dragging".
    std::string plugin = plugin_of(m->key);
    for (const auto& c : p->allow) table.allowed["plugin:" + plugin + "|" + c].push_back(grant);
    for (const auto& c : p->deny) table.denied["plugin:" + plugin + "|" + c].push_back(grant);
    // Scope patterns are kept per plug-in, not per command, and those of several permissions add
    // up in one row. A plug-in whose permissions carry no patterns gets no row.
    if (!p->scope_allow.empty() || !p->scope_deny.empty()) {
      auto& row = table.global_scopes[plugin];
      row.allow.insert(row.allow.end(), p->scope_allow.begin(), p->scope_allow.end());
      row.deny.insert(row.deny.end(), p->scope_deny.begin(), p->scope_deny.end());
    }
  }
  return table;
}

Result<PermissionTable> permission_table() { return resolve(manifests(), capability()); }

bool is_local_origin(std::string_view address) { return wildcard_match(kLocalContent, address); }

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one back-track point: linear enough for addresses.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // Take "a*c" on "abc/c": after "a" the star first stands for nothing, then grows over "b". The
  // "c" matches too early, with "/c" left over, so the star grows again until it covers "bc/" and
  // the last "c" ends both.
  while (t < text.size()) {
    // The star is tested before the literal comparison; otherwise a "*" in the text would use up
    // the pattern's star as a plain character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The latest star takes one more character and the rest of the pattern is tried again. Going
      // back to an earlier star is not needed, as the latest can cover whatever that one would.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end stand for nothing, so "*" matches an empty text; anything else left over
  // means no match.
  return p == pattern.size();
}

bool url_in_scope(const ScopeValues& scope, std::string_view url) {
  // A denied pattern wins over an allowed one, and an empty allow list opens nothing.
  return matches_any(scope.allow, url) && !matches_any(scope.deny, url);
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

Admission admit(const PermissionTable& table, std::string_view invoke_key, const Call& call) {
  Admission a;
  // The test for an empty shell key has to stay: without it a call with an empty key would equal
  // it and go on. The verdict is still the default, dropped.
  if (invoke_key.empty() || call.key != invoke_key) return a;  // dropped
  const bool local = is_local_origin(call.origin);
  const bool shell_command = call.name.starts_with("plugin:");
  std::string plugin, command;
  if (shell_command) {
    std::string_view rest = call.name.substr(7);
    auto bar = rest.find('|');
    // "plugin:dialog|open" gives "dialog" and "open". Without a bar the whole rest becomes the
    // plug-in and the command stays empty; resolve writes no such key, so its table refuses the
    // call.
    plugin = std::string(rest.substr(0, bar));
    command = bar == std::string_view::npos ? "" : std::string(rest.substr(bar + 1));
  }
  auto access = [&] {
    // Being in the denied map is enough to refuse; the grants stored there are not looked at, so a
    // deny holds for every window and origin.
    if (table.denied.find(call.name) != table.denied.end()) return false;
    auto it = table.allowed.find(call.name);
    if (it == table.allowed.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
      if (g.local != local) return false;  // no remote grants in this program
      // Either label is enough, and both lists hold wildcard patterns, not just plain names.
      return matches_any(g.webviews, call.webview) || matches_any(g.windows, call.window);
    });
  };
  // From local content the program's own commands pass without a table entry, even unknown names,
  // which are left to the dispatcher. From elsewhere they need an entry, and resolve makes none
  // for them.
  bool admitted = shell_command ? access() : ((local && !table.own_commands_need_entries) || access());
  if (!admitted) {
    a.verdict = Admission::Verdict::refused;
    a.refusal = not_allowed_text(call.name);
    return a;
  }
  a.verdict = shell_command ? Admission::Verdict::shell_command : Admission::Verdict::own_command;
  a.plugin = std::move(plugin);
  a.command = std::move(command);
  return a;
}

}  // namespace shell
