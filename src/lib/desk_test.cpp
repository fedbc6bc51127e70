/*
 * Runs the menu builder, the shell's callbacks and the context builder against fakes, with no real
 * window. FakeApp takes the shell's place: it owns a log, lends it to its FakeWindow, and counts
 * the menu factory calls that it passes on to PlainMenuFactory. A test hands a fresh FakeApp to a
 * function of lib, then compares the returned menu, the log or the call count. The context tests
 * need no app: they lay out small embedded tables in memory, with ProgramFiles for the program's
 * own files, and look at the Result of build_context.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "lib/lib.hpp"
#include "lib/page_settings_internal.hpp"

namespace {

using shell::MenuItem;
using shell::Predefined;

// The application handle of a test: records what the handlers ask of the
// window, and can make the menu factory fail at its n-th call.
class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::vector<std::string>& log) : log_(log) {}
  std::string_view label() const override { return "main"; }
  shell::Result<void> show() override { return note("show"); }
  shell::Result<void> set_focus() override { return note("focus"); }
  shell::Result<void> eval(std::string_view script) override { return note("eval " + std::string(script)); }

 private:
  // Logs first and then refuses, so a handler that stopped at the first refusal would leave a
  // shorter log than the tests expect.
  shell::Result<void> note(std::string what) {
    log_.push_back(std::move(what));
    return std::unexpected(std::string("refused"));  // the handlers ignore outcomes
  }
  // Borrowed from the FakeApp that holds this window, so a test reads the window's calls straight
  // from app.log.
  std::vector<std::string>& log_;
};

class FakeApp : public shell::PlainMenuFactory {
 public:
  explicit FakeApp(bool with_window = true) : window_(log), with_window_(with_window) {}
  const shell::Context& context() const override { return context_; }
  // Null for another label, or for "main" when the app was made without a window; that second case
  // drives the handlers' early return.
  shell::Window* window(std::string_view label) override {
    return with_window_ && label == "main" ? &window_ : nullptr;
  }
  shell::Result<MenuItem> predefined_item(Predefined kind, std::string_view text) override {
    // Asked before the real factory in each override, so a failing call is counted but makes
    // nothing.
    if (auto f = fault()) return std::unexpected(*f);
    return PlainMenuFactory::predefined_item(kind, text);
  }
  shell::Result<MenuItem> separator() override {
    if (auto f = fault()) return std::unexpected(*f);
    return PlainMenuFactory::separator();
  }
  shell::Result<MenuItem> custom_item(std::string_view id, std::string_view text, bool enabled,
                                      std::string_view accelerator) override {
    if (auto f = fault()) return std::unexpected(*f);
    return PlainMenuFactory::custom_item(id, text, enabled, accelerator);
  }
  shell::Result<shell::Submenu> submenu(std::string_view text, bool enabled, std::vector<MenuItem> items) override {
    if (auto f = fault()) return std::unexpected(*f);
    return PlainMenuFactory::submenu(text, enabled, std::move(items));
  }
  shell::Result<shell::Menu> menu(std::vector<shell::Submenu> submenus) override {
    if (auto f = fault()) return std::unexpected(*f);
    return PlainMenuFactory::menu(std::move(submenus));
  }

  std::vector<std::string> log;
  int calls = 0;
  // Calls are numbered from 0, so -1 matches none of them and the factory works throughout.
  int fail_at = -1;

 private:
  // Numbers the call and fails it when its number is fail_at. With fail_at 7, calls 0 to 6 pass,
  // call 7 returns "cannot make call 7", and calls then stands at 8. The number in the text lets a
  // test tell which call's error came back.
  std::optional<std::string> fault() {
    int n = calls++;
    if (n == fail_at) return "cannot make call " + std::to_string(n);
    return std::nullopt;
  }
  shell::Context context_;
  FakeWindow window_;
  bool with_window_;
};

// The menu table gives an accelerator to its custom item alone, so the shortcuts expected on
// predefined items, such as Ctrl+H, are the ones PlainMenuFactory fills in.
TEST(BuildMenu, FourSubmenusWithTheirItemsInOrder) {
  struct Expected {
    std::string text;
    std::vector<std::string> items;  // "-" is a separator; "text [accelerator]"
  };
  const std::vector<Expected> expected = {
      {"moravend",
       {"moravend について", "-", "moravend を隠す [Ctrl+H]", "ほかを隠す [Ctrl+Alt+H]", "すべてを表示", "-",
        "moravend を終了"}},
      {"編集",
       {"取り消す [Ctrl+Z]", "やり直す [Ctrl+Y]", "-", "カット [Ctrl+X]", "コピー [Ctrl+C]", "ペースト [Ctrl+V]",
        "すべてを選択 [Ctrl+A]"}},
      {"表示", {"フルスクリーンにする", "撮影一覧を更新 [CmdOrCtrl+R]"}},
      {"ウインドウ", {"しまう [Ctrl+M]", "拡大/縮小", "-", "閉じる [Alt+F4]"}},
  };
  FakeApp app;
  auto menu = lib::build_menu(app);
  ASSERT_TRUE(menu) << menu.error();
  // Must hold before the loop, which indexes both lists by the same i.
  ASSERT_EQ(menu->submenus.size(), expected.size());
  int items = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& sub = menu->submenus[i];
    EXPECT_EQ(sub.text, expected[i].text);
    EXPECT_TRUE(sub.enabled);
    std::vector<std::string> got;
    for (const auto& item : sub.items) {
      // Brings an item to the notation of Expected: the kind is looked at first, so a separator
      // becomes "-" whatever its text, and brackets appear only when there is an accelerator.
      got.push_back(item.kind == MenuItem::Kind::separator ? "-"
                    : item.accelerator.empty()             ? item.text
                                                           : item.text + " [" + item.accelerator + "]");
      ++items;
    }
    EXPECT_EQ(got, expected[i].items) << sub.text;
  }
  // 7 + 7 + 2 + 4, separators included.
  EXPECT_EQ(items, 20);
  // Exactly one custom item, enabled, sending "reload-list".
  std::vector<const MenuItem*> custom;
  for (const auto& sub : menu->submenus)
    for (const auto& item : sub.items)
      if (item.kind == MenuItem::Kind::custom) custom.push_back(&item);
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0]->id, "reload-list");
  EXPECT_TRUE(custom[0]->enabled);
  // Indexes count separators too: in the first submenu they sit at 1 and 5, which puts quit at 6.
  EXPECT_EQ(menu->submenus[0].items[6].predefined, Predefined::quit);
  EXPECT_EQ(menu->submenus[3].items[3].predefined, Predefined::close_window);
}

TEST(BuildMenu, TheFirstFailureEndsIt) {
  // 20 items, 4 submenus and the menu: 25 calls in all.
  FakeApp whole;
  ASSERT_TRUE(lib::build_menu(whole));
  ASSERT_EQ(whole.calls, 25);
  // Items are made before their submenu, and the menu last. The first submenu takes calls 0 to 6
  // for its items and 7 for itself, the second 8 to 15, the third 16 to 18, the fourth 19 to 23,
  // and the menu is call 24. The numbers picked thus hit a predefined item, a separator, a
  // submenu, the first item after a finished submenu, the custom item (17) and the menu itself.
  for (int fail_at : {0, 1, 7, 8, 16, 17, 18, 24}) {
    FakeApp app;
    app.fail_at = fail_at;
    auto menu = lib::build_menu(app);
    ASSERT_FALSE(menu) << fail_at;
    EXPECT_EQ(menu.error(), "cannot make call " + std::to_string(fail_at));
    EXPECT_EQ(app.calls, fail_at + 1) << "nothing is made after the failure";
  }
}

// The id must match to the letter: a capital L or a trailing space is enough for the event to be
// dropped. With the right id but no window, nothing is logged either.
TEST(MenuEvents, OnlyReloadListReachesThePage) {
  struct Case {
    const char* id;
    bool window;
    std::vector<std::string> log;
  } cases[] = {
      {"reload-list", true, {"eval window.dispatchEvent(new Event('moravend:reload'))"}},
      {"reload-list", false, {}},
      {"reload-List", true, {}},
      {"reload-list ", true, {}},
      {"quit", true, {}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    FakeApp app(c.window);
    lib::on_menu_event(app, c.id);
    EXPECT_EQ(app.log, c.log) << c.id;
  }
  EXPECT_EQ(lib::kReloadScript.size(), 50u);
}

// The fake window refuses show, yet focus must still follow it in the log.
TEST(SecondInstance, ShowsThenFocusesWhateverTheArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"/photos/a.jpg"}, {"/photos", "--x"}}) {
    FakeApp app;
    lib::on_second_instance(app, args, "/somewhere");
    EXPECT_EQ(app.log, (std::vector<std::string>{"show", "focus"}));
  }
  FakeApp no_window(false);
  lib::on_second_instance(no_window, {"a"}, "/");
  EXPECT_TRUE(no_window.log.empty());
}

// Both returns in setup are successes: at once when the app has no commands handle, or after the
// poller's thread has been detached.
TEST(Setup, Succeeds) {
  FakeApp app;
  EXPECT_TRUE(lib::setup(app));
}

// The program's own files: the bridge script and the icon's pixels.
struct ProgramFiles {
  explicit ProgramFiles(std::size_t icon_bytes, bool with_bridge = true)
      : blob("(function(){})();" + std::string(icon_bytes, '\x7f')) {
    // Length of the bridge text, which is also where the icon starts. For 4096 icon bytes the blob
    // has 4113 bytes, so script is 17: the bridge fills bytes 0 to 16 and the icon follows.
    std::size_t script = blob.size() - icon_bytes;
    // Sorted by key, as the embedder writes them.
    entries.push_back({"/32x32.rgba", script, icon_bytes, icon_bytes});
    if (with_bridge) entries.push_back({"/bridge.js", 0, script, script});
  }
  embed::Table table() const { return {entries, blob, embed::Storage::raw, ""}; }
  std::string blob;
  std::vector<embed::Entry> entries;
};

// The context is made from the files handed in: the window serves its page
// from the asset table, shows the embedded icon, puts the embedded bridge
// into the page and tells it the build's API base.
TEST(BuildContext, IsMadeFromTheEmbeddedFiles) {
  std::string blob = "page";
  embed::Entry page{"/index.html", 0, 4, 4};
  // The span only points at page, so page has to outlive the table.
  embed::Table assets{std::span(&page, 1), blob, embed::Storage::raw, "'sha256-x'"};
  ProgramFiles files(4096);
  auto c = lib::build_context(assets, files.table());
  ASSERT_TRUE(c) << c.error();
  // The root path has to lead to /index.html, the one entry in the table.
  auto served = shell::serve(c->assets, "/");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->bytes, "page");
  // 32 x 32 pixels of 4 bytes make 4096, the one icon size build_context takes.
  EXPECT_EQ(c->default_window_icon.rgba, std::string(4096, '\x7f'));
  EXPECT_EQ(c->bridge_script, "(function(){})();");
  auto settings = json::parse_value(c->page_settings_json);
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["api_base"], MORAVEND_API_BASE);
  // The handlers find the window by the label the context gives it.
  EXPECT_EQ(c->window.label, lib::kMainWindow);
}

// The page's addresses follow the API base a program talks to (the test
// bridge's --api) unless the build set them apart.
TEST(PageAddresses, FollowTheApiBaseUnlessSetApart) {
  const std::string api = "http://127.0.0.1:9";
  const struct {
    const char* name;
    // Filled by position: API base, web base, terms page, privacy page. An empty string means the
    // build left that address unset.
    lib::PageAddresses built;
    std::string api_base;
    lib::PageAddresses want;
  } cases[] = {
      {"all left empty",
       {"https://api.moravend.example", "", "", ""},
       api,
       {api, api, api + "/terms", api + "/privacy"}},
      {"set to what they follow anyway",
       {"https://api.moravend.example", "https://api.moravend.example", "https://api.moravend.example/terms",
        "https://api.moravend.example/privacy"},
       api,
       {api, api, api + "/terms", api + "/privacy"}},
      {"a web base set apart keeps its pages",
       {"https://api.moravend.example", "https://moravend.example", "", "https://moravend.example/privacy"},
       api,
       {api, "https://moravend.example", "https://moravend.example/terms", "https://moravend.example/privacy"}},
      {"pages set apart stay",
       {"https://api.moravend.example", "", "https://legal.example/terms.html", "https://legal.example/p"},
       api,
       {api, api, "https://legal.example/terms.html", "https://legal.example/p"}},
      {"a trailing slash is not doubled",
       {"https://api.moravend.example/", "https://api.moravend.example/", "https://api.moravend.example/terms", ""},
       "http://127.0.0.1:9/",
       {"http://127.0.0.1:9/", "http://127.0.0.1:9/", api + "/terms", api + "/privacy"}},
      {"the build's own API base",
       {"https://api.moravend.example", "", "", ""},
       "https://api.moravend.example",
       {"https://api.moravend.example", "https://api.moravend.example", "https://api.moravend.example/terms",
        "https://api.moravend.example/privacy"}},
  };
  for (const auto& c : cases) {
    const lib::PageAddresses got = lib::page_addresses(c.built, c.api_base);
    EXPECT_EQ(got.api_base, c.want.api_base) << c.name;
    EXPECT_EQ(got.web_base, c.want.web_base) << c.name;
    EXPECT_EQ(got.terms_url, c.want.terms_url) << c.name;
    EXPECT_EQ(got.privacy_url, c.want.privacy_url) << c.name;
  }
}

// Each table has one thing wrong, apart from the empty one: an icon that is empty, or one byte to
// either side of 4096, beside a good bridge, and then a good icon without a bridge.
TEST(BuildContext, AMissingOrMalformedProgramFileFails) {
  embed::Table assets{};
  for (std::size_t bytes : {0u, 4095u, 4097u}) {
    ProgramFiles files(bytes);
    EXPECT_FALSE(lib::build_context(assets, files.table())) << bytes;
  }
  embed::Table none{};
  EXPECT_FALSE(lib::build_context(assets, none));
  ProgramFiles no_bridge(4096, false);
  EXPECT_FALSE(lib::build_context(assets, no_bridge.table()));
}

}  // namespace
