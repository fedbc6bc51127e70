// The menu bar above the page, made from the menu model: each item's label
// and accelerator, and what choosing it does.
#include <cstdlib>

#include "shell/gtk_internal.hpp"

namespace shell {

// Mouse choices and shortcuts both end here, through the "activate" signal connected in
// make_menu_bar. Custom items go by id to each listener in turn and need no main window.
void GtkApp::activate(const MenuItem& item) {
  if (item.kind == MenuItem::Kind::custom) {
    for (auto& listener : builder_.menu_listeners) listener(*this, item.id);
    return;
  }
  // Predefined items act on the main window or its page, so without one there is nothing to do.
  if (!main_) return;
  GtkWindow* w = main_->gtk_window();
  WebKitWebView* v = main_->view();
  // Editing goes through the web view, which applies the command to the page's own focus and
  // selection.
  auto edit = [v](const char* command) { webkit_web_view_execute_editing_command(v, command); };
  switch (item.predefined) {
    case Predefined::hide: gtk_widget_hide(GTK_WIDGET(w)); break;
    case Predefined::quit: gtk_main_quit(); break;
    case Predefined::minimize: gtk_window_iconify(w); break;
    case Predefined::maximize: gtk_window_maximize(w); break;
    // Asks the window to close as its close button would, so a delete-event handler still gets its
    // say.
    case Predefined::close_window: gtk_window_close(w); break;
    case Predefined::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case Predefined::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case Predefined::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case Predefined::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case Predefined::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case Predefined::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // As on the program's first system: these do nothing.
    case Predefined::about:
    case Predefined::hide_others:
    case Predefined::show_all:
    case Predefined::fullscreen: break;
  }
}

// The new bar is for the caller to place in a container. Shortcuts fire only if the caller also
// attaches `accels` to the window.
GtkWidget* GtkApp::make_menu_bar(const Menu& menu, GtkAccelGroup* accels) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.text.c_str());
    gtk_widget_set_sensitive(top, sub.enabled);
    GtkWidget* list = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(list), accels);
    for (const auto& item : sub.items) {
      if (item.kind == MenuItem::Kind::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(list), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      // Empty for items without a shortcut, as default_accelerator gives for quit, for example.
      std::string accel = gtk_accelerator(item.accelerator);
      if (!accel.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        // GTK reports text it cannot parse as key 0, which must not be registered.
        // GTK_ACCEL_VISIBLE shows the shortcut beside the label.
        if (key != 0) gtk_widget_add_accelerator(w, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
      }
      // The widget keeps only a raw pointer, so items_ owns a copy that outlives the `menu`
      // argument. Each copy has its own allocation, so its address holds when items_ grows.
      // Entries must not be removed while their widgets can still be activated.
      items_.push_back(std::make_unique<MenuItem>(item));
      g_object_set_data(G_OBJECT(w), "moravend-item", items_.back().get());
      // The leading + turns the lambda into a plain function pointer, which G_CALLBACK can cast.
      // The lambda therefore captures nothing: the app comes in as user data and the item from the
      // widget, under the same "moravend-item" key.
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                         auto* chosen = static_cast<MenuItem*>(g_object_get_data(G_OBJECT(mi), "moravend-item"));
                         static_cast<GtkApp*>(self)->activate(*chosen);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(list), w);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), list);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

// Under automation the window tests read the menu back from its widgets (the
// labels and accelerators GTK shows), as no X tool can read them.
void GtkApp::write_rendered_menu(GtkWidget* bar) {
  const char* path = std::getenv("MORAVEND_MENU_DUMP");
  // Needs both automation and a non-empty path, so setting the variable alone writes nothing.
  if (!builder_.automation || path == nullptr || *path == '\0') return;
  std::string out;
  // The list belongs to this function but the widgets in it do not, hence g_list_free without
  // unreferencing them. The same goes for the inner list of items.
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkMenuItem* top = GTK_MENU_ITEM(t->data);
    out += std::string("submenu\t") + gtk_menu_item_get_label(top) + "\n";
    GtkWidget* list = gtk_menu_item_get_submenu(top);
    GList* items = list != nullptr ? gtk_container_get_children(GTK_CONTAINER(list)) : nullptr;
    for (GList* i = items; i != nullptr; i = i->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
        out += "separator\n";
        continue;
      }
      GtkMenuItem* item = GTK_MENU_ITEM(i->data);
      std::string accel;
      // GTK stores a shortcut as a closure tied to the widget. Going from the closure to its group
      // and then to the key reads what was registered, not what the model asked for.
      GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(item));
      // Stops at the first shortcut found; an item without one leaves the last column empty.
      for (GList* c = closures; c != nullptr && accel.empty(); c = c->next) {
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(static_cast<GClosure*>(c->data));
        // The group may hold the shortcuts of other items too, so the entry is matched by the
        // closure's identity.
        GtkAccelKey* found =
            group == nullptr
                ? nullptr
                : gtk_accel_group_find(
                      group,
                      +[](GtkAccelKey*, GClosure* closure, gpointer wanted) -> gboolean { return closure == wanted; },
                      c->data);
        if (found != nullptr) {
          // The name is a new string owned by the caller, so it is copied into `accel` and then
          // freed.
          gchar* name = gtk_accelerator_name(found->accel_key, found->accel_mods);
          accel = name;
          g_free(name);
        }
      }
      g_list_free(closures);
      out += std::string("item\t") + gtk_menu_item_get_label(item) + "\t" + accel + "\n";
    }
    g_list_free(items);
  }
  g_list_free(tops);
  // The length is passed explicitly, and with no error pointer a failed write goes unreported.
  g_file_set_contents(path, out.data(), static_cast<gssize>(out.size()), nullptr);
}

}  // namespace shell
