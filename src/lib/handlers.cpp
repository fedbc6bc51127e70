#include "lib/desk.hpp"

namespace lib {

void on_menu_event(shell::App& app, std::string_view item_id) {
  if (item_id != "reload-list") return;
  shell::Window* window = app.window(kMainWindow);
  if (window == nullptr) return;
  // The page may not be listening yet; the outcome changes nothing here.
  (void)window->eval(kReloadScript);
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  shell::Window* window = app.window(kMainWindow);
  if (window == nullptr) return;
  (void)window->show();
  (void)window->set_focus();
}

shell::Result<void> setup(shell::App&) { return {}; }

}  // namespace lib
