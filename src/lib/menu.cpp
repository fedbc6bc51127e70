/*
 * Describes the application menu in a constant table and turns it into shell objects. build_menu
 * walks the table in order, make_item chooses the factory call for each entry, and the finished
 * items are moved into their submenu and the submenus into the menu. The first error returns at
 * once, dropping what was made so far.
 */
#include "lib/lib.hpp"

namespace lib {

namespace {

using shell::MenuItem;
using shell::Predefined;

struct MenuEntry {
  enum Kind { kPredefined, kSeparator, kCustom } kind;
  // Read only for kPredefined entries. The custom entry in the table still names a value here
  // because its fields are filled by position.
  Predefined predefined = Predefined::about;
  std::string_view text;
  std::string_view id;
  std::string_view accelerator;
};

struct SubmenuEntries {
  std::string_view text;
  // Does not own its entries. Their arrays last as long as kMenu because they are written directly
  // in its initializer; a list assigned later from a temporary would dangle.
  std::initializer_list<MenuEntry> items;
};

// Table order is menu order. The custom item's id must equal the one on_menu_event compares with,
// or choosing the item does nothing. Adding or removing an entry also shifts the item and call
// counts in desk_test.cpp.
const SubmenuEntries kMenu[] = {
    {"moravend",
     {{MenuEntry::kPredefined, Predefined::about, "moravend について"},
      {MenuEntry::kSeparator},
      {MenuEntry::kPredefined, Predefined::hide, "moravend を隠す"},
      {MenuEntry::kPredefined, Predefined::hide_others, "ほかを隠す"},
      {MenuEntry::kPredefined, Predefined::show_all, "すべてを表示"},
      {MenuEntry::kSeparator},
      {MenuEntry::kPredefined, Predefined::quit, "moravend を終了"}}},
    {"編集",
     {{MenuEntry::kPredefined, Predefined::undo, "取り消す"},
      {MenuEntry::kPredefined, Predefined::redo, "やり直す"},
      {MenuEntry::kSeparator},
      {MenuEntry::kPredefined, Predefined::cut, "カット"},
      {MenuEntry::kPredefined, Predefined::copy, "コピー"},
      {MenuEntry::kPredefined, Predefined::paste, "ペースト"},
      {MenuEntry::kPredefined, Predefined::select_all, "すべてを選択"}}},
    {"表示",
     {{MenuEntry::kPredefined, Predefined::fullscreen, "フルスクリーンにする"},
      {MenuEntry::kCustom, Predefined::about, "撮影一覧を更新", "reload-list", "CmdOrCtrl+R"}}},
    {"ウインドウ",
     {{MenuEntry::kPredefined, Predefined::minimize, "しまう"},
      {MenuEntry::kPredefined, Predefined::maximize, "拡大/縮小"},
      {MenuEntry::kSeparator},
      {MenuEntry::kPredefined, Predefined::close_window, "閉じる"}}},
};

shell::Result<MenuItem> make_item(shell::App& app, const MenuEntry& entry) {
  switch (entry.kind) {
    case MenuEntry::kPredefined: return app.predefined_item(entry.predefined, entry.text);
    case MenuEntry::kSeparator: return app.separator();
    case MenuEntry::kCustom: return app.custom_item(entry.id, entry.text, true, entry.accelerator);
  }
  // Reached only if kind holds none of the three enumerators.
  return std::unexpected(std::string("unknown menu item"));
}

}  // namespace

shell::Result<shell::Menu> build_menu(shell::App& app) {
  std::vector<shell::Submenu> submenus;
  for (const auto& sub : kMenu) {
    std::vector<MenuItem> items;
    for (const auto& entry : sub.items) {
      auto item = make_item(app, entry);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    auto submenu = app.submenu(sub.text, true, std::move(items));
    if (!submenu) return std::unexpected(submenu.error());
    submenus.push_back(std::move(*submenu));
  }
  return app.menu(std::move(submenus));
}

}  // namespace lib
