/*
 * Checks the permission code against the program's real manifests and capability, with no window
 * or display. One group looks at the resolved table and at names that must fail, another sends
 * calls through admit, and the rest try address scopes and the wildcard matcher. Exact counts are
 * part of the checks, so adding a manifest or a default permission means changing the numbers
 * here.
 */
#include <gtest/gtest.h>

#include "shell/shell_internal.hpp"

namespace {

using shell::Admission;
using Verdict = shell::Admission::Verdict;

// Resolved once and shared by the admission and scope tests, which only read it. The table test
// resolves its own copy so that it can print the error text on failure.
const shell::PermissionTable& table() {
  static const shell::PermissionTable t = *shell::resolve(shell::manifests(), shell::capability());
  return t;
}

TEST(Permissions, TheResolvedTable) {
  auto resolved = shell::resolve(shell::manifests(), shell::capability());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(shell::manifests().size(), 14u);
  // The core modules give 93: app 8, event 4, image 5, menu 22, path 8, resources 1, tray 12,
  // webview 4 and window 28 plus start_dragging. Dialog adds 3, opener 2, process 2 and updater 4.
  EXPECT_EQ(resolved->allowed.size(), 104u);
  EXPECT_TRUE(resolved->denied.empty());
  EXPECT_FALSE(resolved->own_commands_need_entries);
  for (const auto& [key, grants] : resolved->allowed) {
    // One grant per key holds because no two granted permissions name the same command. Adding
    // "allow-ask" to the dialog's default set would give "message" a second grant and fail here.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
  }
  for (const char* key :
       {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize", "plugin:updater|install",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:event|listen",
        "plugin:app|version", "plugin:opener|open_url", "plugin:process|restart"}) {
    EXPECT_TRUE(resolved->allowed.contains(key)) << key;
  }
  // The first four have permissions in a manifest but outside its default set. "list_projects" is
  // the program's own command, which admit lets through without a row.
  for (const char* key : {"plugin:window|toggle_maximize", "plugin:window|unmaximize", "plugin:opener|open_path",
                          "plugin:webview|create_webview", "list_projects"}) {
    EXPECT_FALSE(resolved->allowed.contains(key)) << key;
  }
  ASSERT_EQ(resolved->global_scopes.size(), 1u);
  const auto& opener = resolved->global_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(Permissions, UnknownNamesDoNotResolve) {
  // Each name fails at a different point or depth: a known manifest without that id, an unknown
  // manifest, no colon at all, and a two-part key whose id is missing.
  for (const char* name : {"dialog:allow-everything", "nothing:default", "default", "core:window:nothing"}) {
    shell::Capability cap{{"main"}, true, {name}};
    EXPECT_FALSE(shell::resolve(shell::manifests(), cap)) << name;
  }
}

TEST(Admission, EachCallInOrder) {
  constexpr const char* kKey = "k3y";
  constexpr const char* kPage = "moravend://app/index.html";
  // The fields are not in the order of shell::Call, which starts with the key; the loop below puts
  // them in place.
  struct Case {
    const char* name;
    const char* window;
    const char* origin;
    const char* key;
    Verdict verdict;
  } cases[] = {
      {"list_projects", "main", kPage, kKey, Verdict::own_command},
      {"no_such_command", "main", kPage, kKey, Verdict::own_command},  // the dispatcher says not found
      {"plugin:dialog|open", "main", kPage, kKey, Verdict::shell_command},
      {"plugin:dialog|save", "main", kPage, kKey, Verdict::shell_command},
      {"plugin:dialog|message", "main", kPage, kKey, Verdict::shell_command},
      {"plugin:event|listen", "main", kPage, kKey, Verdict::shell_command},
      {"plugin:app|version", "main", "moravend://app/", kKey, Verdict::shell_command},
      {"plugin:window|start_dragging", "main", kPage, kKey, Verdict::shell_command},
      {"plugin:window|internal_toggle_maximize", "main", kPage, kKey, Verdict::shell_command},
      {"plugin:opener|open_url", "main", kPage, kKey, Verdict::shell_command},
      // refused
      {"plugin:opener|open_path", "main", kPage, kKey, Verdict::refused},
      {"plugin:window|toggle_maximize", "main", kPage, kKey, Verdict::refused},
      {"plugin:nothing|here", "main", kPage, kKey, Verdict::refused},
      {"plugin:dialog|open", "other", kPage, kKey, Verdict::refused},
      {"plugin:dialog|open", "main", "https://example.com/", kKey, Verdict::refused},
      {"list_projects", "main", "https://example.com/", kKey, Verdict::refused},
      {"list_projects", "main", "moravend://evil/index.html", kKey, Verdict::refused},
      {"list_projects", "main", "MORAVEND://app/index.html", kKey, Verdict::refused},
      {"list_projects", "main", "", kKey, Verdict::refused},
      {"plugin:dialog|open", "mai", kPage, kKey, Verdict::refused},
      // dropped, whatever else
      {"list_projects", "main", kPage, "wrong", Verdict::dropped},
      {"list_projects", "main", kPage, "", Verdict::dropped},
      {"plugin:opener|open_path", "other", "https://x/", "k3", Verdict::dropped},
  };
  for (const auto& c : cases) {
    // The window label also serves as the web view label. The grants list no web views, so the
    // window alone decides, and "mai" is refused because "main" must match in full.
    Admission a = shell::admit(table(), kKey, {c.key, c.name, c.window, c.window, c.origin});
    EXPECT_EQ(a.verdict, c.verdict) << c.name << " from " << c.window << " at " << c.origin << " key " << c.key;
    if (c.verdict == Verdict::refused) {
      EXPECT_EQ(a.refusal, std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
  // The table above compares only verdicts and refusal texts, so the split into plug-in and
  // command is checked here.
  Admission open = shell::admit(table(), kKey, {kKey, "plugin:dialog|open", "main", "main", kPage});
  EXPECT_EQ(open.plugin, "dialog");
  EXPECT_EQ(open.command, "open");
  // Without a key of its own the shell answers nobody.
  EXPECT_EQ(shell::admit(table(), "", {"", "list_projects", "main", "main", kPage}).verdict, Verdict::dropped);
}

// The patterns must match from the first character and in the same case, so a leading space or
// "HTTPS" is enough to keep an address out, and "https:/x" lacks the second slash.
TEST(OpenerScope, WholeAddressCaseSensitive) {
  const auto& scope = table().global_scopes.at("opener");
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"mailto:a@b", true},
      {"tel:1", true},
      {"http://x", true},
      {"https://x", true},
      {"https://example.com/terms/index.html?a=1#top", true},
      {"https://x/$(id)", true},
      {"HTTPS://x", false},
      {"Mailto:a@b", false},
      {"ftp://x", false},
      {"javascript:1", false},
      {"file:///etc", false},
      {" https://x", false},
      {"https:/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::url_in_scope(scope, c.url), c.opens) << c.url;
  // Both addresses match the allowed pattern; only the second also matches the denied one, which
  // shows that the deny decides.
  shell::ScopeValues with_deny{{"https://*"}, {"https://bad.example/*"}};
  EXPECT_TRUE(shell::url_in_scope(with_deny, "https://good.example/"));
  EXPECT_FALSE(shell::url_in_scope(with_deny, "https://bad.example/x"));
}

TEST(Wildcards, StarSpansSlashes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true}, {"main", "main2", false}, {"*", "", true},       {"a*", "a/b/c", true},
      {"a*c", "abc/c", true}, {"a*c", "abcd", false},   {"*b*", "aab/", true}, {"a?c", "abc", false},
      {"a**b", "ab", true},   {"ma*n", "mAin", false},
  };
  // "a?c" does not match "abc" because "*" is the only special character. "main" against "main2"
  // and "a*c" against "abcd" fail on text left over at the end.
  for (const auto& c : cases)
    EXPECT_EQ(shell::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
