#include "lib/desk.hpp"

namespace lib {

namespace {

using shell::MenuItem;
using shell::Predefined;

struct ItemSpec {
  enum Kind { kPredefined, kSeparator, kCustom } kind;
  Predefined predefined = Predefined::about;
  std::string_view text;
  std::string_view id;
  std::string_view accelerator;
};

struct SubmenuSpec {
  std::string_view text;
  std::initializer_list<ItemSpec> items;
};

const SubmenuSpec kMenu[] = {
    {"moravend",
     {{ItemSpec::kPredefined, Predefined::about, "moravend について"},
      {ItemSpec::kSeparator},
      {ItemSpec::kPredefined, Predefined::hide, "moravend を隠す"},
      {ItemSpec::kPredefined, Predefined::hide_others, "ほかを隠す"},
      {ItemSpec::kPredefined, Predefined::show_all, "すべてを表示"},
      {ItemSpec::kSeparator},
      {ItemSpec::kPredefined, Predefined::quit, "moravend を終了"}}},
    {"編集",
     {{ItemSpec::kPredefined, Predefined::undo, "取り消す"},
      {ItemSpec::kPredefined, Predefined::redo, "やり直す"},
      {ItemSpec::kSeparator},
      {ItemSpec::kPredefined, Predefined::cut, "カット"},
      {ItemSpec::kPredefined, Predefined::copy, "コピー"},
      {ItemSpec::kPredefined, Predefined::paste, "ペースト"},
      {ItemSpec::kPredefined, Predefined::select_all, "すべてを選択"}}},
    {"表示",
     {{ItemSpec::kPredefined, Predefined::fullscreen, "フルスクリーンにする"},
      {ItemSpec::kCustom, Predefined::about, "撮影一覧を更新", "reload-list", "CmdOrCtrl+R"}}},
    {"ウインドウ",
     {{ItemSpec::kPredefined, Predefined::minimize, "しまう"},
      {ItemSpec::kPredefined, Predefined::maximize, "拡大/縮小"},
      {ItemSpec::kSeparator},
      {ItemSpec::kPredefined, Predefined::close_window, "閉じる"}}},
};

shell::Result<MenuItem> make_item(shell::App& app, const ItemSpec& spec) {
  switch (spec.kind) {
    case ItemSpec::kPredefined: return app.predefined_item(spec.predefined, spec.text);
    case ItemSpec::kSeparator: return app.separator();
    case ItemSpec::kCustom: return app.custom_item(spec.id, spec.text, true, spec.accelerator);
  }
  return std::unexpected(std::string("unknown menu item"));
}

}  // namespace

shell::Result<shell::Menu> build_menu(shell::App& app) {
  std::vector<shell::Submenu> submenus;
  for (const auto& sub : kMenu) {
    std::vector<MenuItem> items;
    for (const auto& spec : sub.items) {
      auto item = make_item(app, spec);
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
