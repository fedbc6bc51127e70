// The page's dialogs: the folder and save dialogs (GtkFileChooserNative) and
// the message box of an alert, none of which blocks the loop.
#include <filesystem>

#include "platform/platform.hpp"
#include "shell/gtk_internal.hpp"

namespace shell {

namespace {

// A missing key, a value that is not a string and options that are not an object all give an empty
// string, so callers test only for empty.
std::string text_option(const json::Value& options, const char* key) {
  auto it = options.is_object() ? options.find(key) : options.end();
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Each filter {name, extensions: ["png"]} matches its extensions in either case.
void add_filters(GtkFileChooser* chooser, const json::Value& options) {
  auto filters = options.is_object() ? options.find("filters") : options.end();
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string()) {
      gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    }
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        std::string pattern = "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        // For png this adds *.PNG beside *.png. Only ASCII letters are raised; the returned copy
        // is ours to free.
        gchar* upper = g_ascii_strup(pattern.c_str(), -1);
        gtk_file_filter_add_pattern(filter, upper);
        g_free(upper);
      }
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The save dialog starts in the proposed path's folder (else Pictures) with its name.
void propose_save(GtkFileChooser* chooser, const json::Value& options) {
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // For /home/a/x.png the dialog opens in /home/a with the name x.png. A bare x.png has no parent
  // folder, so it opens in Pictures with that name; with no defaultPath the name stays unset.
  std::filesystem::path proposed = text_option(options, "defaultPath");
  if (proposed.has_parent_path() && proposed.is_absolute()) {
    gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
  } else if (auto pictures = platform::pictures_folder()) {
    gtk_file_chooser_set_current_folder(chooser, pictures->c_str());
  }
  if (!proposed.filename().empty()) gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
  add_filters(chooser, options);
}

}  // namespace

// Returns as soon as the dialog is shown. The pending reply passes to the response handler, which
// settles it whether the user accepts or cancels. When both are asked for, save wins over
// directory.
void GtkApp::open_dialog(const json::Value& options, bool save, PendingReply* pending) {
  bool directory = options.is_object() && options.value("directory", false);
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_option(options, "title");
  // A native chooser is not a widget that GTK destroys with its window: the reference returned
  // here is ours, and the response handler drops it. The null labels leave the buttons at GTK's
  // defaults.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), main_ ? main_->gtk_window() : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) {
    propose_save(chooser, options);
  } else if (auto pictures = platform::pictures_folder(); pictures && std::filesystem::is_directory(*pictures)) {
    // Open in the Pictures folder rather than "Recent", where a typed path is not taken.
    gtk_file_chooser_set_current_folder(chooser, pictures->c_str());
  }
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // Stays null unless a file was accepted and has a local path, so a cancelled
                     // dialog still answers the page.
                     json::Value answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         answer = platform::path_to_text(path);
                         g_free(path);
                       }
                     }
                     // This frees the pending reply, so data must not be used after it.
                     PendingReply::resolve(static_cast<PendingReply*>(data), answer);
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkApp::message_box(const std::string& text, const std::string& title) {
  // The text goes through "%s" so that a percent sign in it is not read as a format. Without the
  // modal flag the main window stays usable, and the box closes along with it.
  GtkWidget* box = gtk_message_dialog_new(main_ ? main_->gtk_window() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // Error texts are worth copying into a message to support.
  GList* labels =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
  for (GList* l = labels; l != nullptr; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  }
  // Frees only the list; the labels belong to the box.
  g_list_free(labels);
  // Any response, closing the box included, destroys it, so no pointer to it is kept.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

}  // namespace shell
