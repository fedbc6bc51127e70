/*
 * Builds the toolkit-free menu model and translates accelerators into the form GTK parses.
 * Predefined items take their shortcut from a fixed table, while custom items bring their own,
 * which is refused at creation if it cannot be translated. The model keeps the original spelling,
 * and the menu bar code calls gtk_accelerator again when it makes the widgets.
 */
#include <cctype>

#include "shell/shell.hpp"

namespace shell {

// An empty string means no shortcut. The switch has no default, so compilers can warn when a new
// kind is not listed.
std::string_view default_accelerator(Predefined kind) {
  switch (kind) {
    case Predefined::hide: return "Ctrl+H";
    case Predefined::hide_others: return "Ctrl+Alt+H";
    case Predefined::undo: return "Ctrl+Z";
    case Predefined::redo: return "Ctrl+Y";
    case Predefined::cut: return "Ctrl+X";
    case Predefined::copy: return "Ctrl+C";
    case Predefined::paste: return "Ctrl+V";
    case Predefined::select_all: return "Ctrl+A";
    case Predefined::minimize: return "Ctrl+M";
    case Predefined::close_window: return "Alt+F4";
    case Predefined::about:
    case Predefined::show_all:
    case Predefined::quit:
    case Predefined::fullscreen:
    case Predefined::maximize: return "";
  }
  return "";
}

// Each part before a '+' must be a known modifier, spelled exactly so; what remains is the key.
// "CmdOrCtrl+Shift+F12" gives "<Control><Shift>F12". An empty result means the text was not
// understood, or was empty itself. "Ctrl++" also gives empty, because the second '+' ends an empty
// modifier.
std::string gtk_accelerator(std::string_view accelerator) {
  std::string mods;
  while (true) {
    auto plus = accelerator.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view part = accelerator.substr(0, plus);
    accelerator.remove_prefix(plus + 1);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      mods += "<Control>";
    } else if (part == "Alt" || part == "Option") {
      mods += "<Alt>";
    } else if (part == "Shift") {
      mods += "<Shift>";
    } else if (part == "Super" || part == "Meta") {
      mods += "<Super>";
    } else {
      return "";
    }
  }
  std::string_view key = accelerator;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    // Letters are lowered, so "Ctrl+H" gives "<Control>h"; Shift counts only when it is named.
    return mods + static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  }
  // Function keys F1 to F24.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && digit(key[1]) && key[1] != '0' &&
      (key.size() == 2 || digit(key[2]))) {
    // "F5" gives 5 * 1 + 0 = 5 and "F12" gives 1 * 10 + 2 = 12. "F25" gives 25 and falls through
    // to the empty result.
    int n = (key[1] - '0') * (key.size() == 3 ? 10 : 1) + (key.size() == 3 ? key[2] - '0' : 0);
    if (n <= 24) return mods + std::string(key);
  }
  return "";
}

Result<MenuItem> PlainMenuFactory::predefined_item(Predefined kind, std::string_view text) {
  MenuItem item;
  item.kind = MenuItem::Kind::predefined;
  item.predefined = kind;
  item.text = std::string(text);
  item.accelerator = std::string(default_accelerator(kind));
  return item;
}

// Relies on a default-constructed MenuItem being a separator.
Result<MenuItem> PlainMenuFactory::separator() { return MenuItem{}; }

Result<MenuItem> PlainMenuFactory::custom_item(std::string_view id, std::string_view text, bool enabled,
                                               std::string_view accelerator) {
  // An empty accelerator is allowed and means none; only a given one that cannot be translated is
  // an error.
  if (!accelerator.empty() && gtk_accelerator(accelerator).empty()) {
    return std::unexpected("unknown accelerator " + std::string(accelerator));
  }
  MenuItem item;
  item.kind = MenuItem::Kind::custom;
  item.id = std::string(id);
  item.text = std::string(text);
  item.enabled = enabled;
  item.accelerator = std::string(accelerator);
  return item;
}

Result<Submenu> PlainMenuFactory::submenu(std::string_view text, bool enabled, std::vector<MenuItem> items) {
  return Submenu{std::string(text), enabled, std::move(items)};
}

Result<Menu> PlainMenuFactory::menu(std::vector<Submenu> submenus) { return Menu{std::move(submenus)}; }

}  // namespace shell
