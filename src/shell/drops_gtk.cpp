// Files dragged in from other programs reach the page as drag:// events with
// their paths (enter, over, drop, leave), never as the web view's own file
// drop. Drags that start in the page itself stay the web view's.
#include "platform/platform.hpp"
#include "shell/gtk_internal.hpp"

namespace shell {

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from another program.
bool is_foreign(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

// The local paths among the dropped addresses.
std::vector<std::string> file_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    if (g_ascii_strncasecmp(*u, "file:", 5) != 0) continue;
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.push_back(platform::path_to_text(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

void GtkApp::emit_drag(const char* event, bool with_paths) {
  json::Ordered position = json::Ordered::object();
  position["x"] = drop_.x;
  position["y"] = drop_.y;
  json::Ordered payload = json::Ordered::object();
  if (with_paths) payload["paths"] = drop_.paths;
  payload["position"] = std::move(position);
  (void)emit(event, json::compact(payload));
}

// The pointer of a foreign drag is at x, y: a leave that waited to see
// whether a drop follows is off.
void GtkApp::drag_at(int x, int y) {
  if (drop_.leave_source != 0) {
    g_source_remove(drop_.leave_source);
    drop_.leave_source = 0;
  }
  drop_.x = x;
  drop_.y = y;
}

gboolean GtkApp::drag_motion(GtkWidget* view, GdkDragContext* context, int x, int y, guint time) {
  if (!is_foreign(context)) return FALSE;
  drag_at(x, y);
  if (!drop_.inside) {
    drop_.inside = true;
    gtk_drag_get_data(view, context, uri_list(), time);
  } else if (drop_.entered) {
    emit_drag("drag://over", false);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(view, "drag-motion");
  return TRUE;
}

void GtkApp::drag_leave(GtkWidget* view, GdkDragContext* context) {
  if (!is_foreign(context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  // GTK sends leave just before a drop: wait to see whether one follows.
  if (drop_.leave_source != 0) g_source_remove(drop_.leave_source);
  drop_.leave_source = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* app = static_cast<GtkApp*>(data);
        app->drop_.leave_source = 0;
        if (app->drop_.entered) (void)app->emit("drag://leave", "null");
        app->drop_ = Drop{};
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean GtkApp::drag_drop(GtkWidget* view, GdkDragContext* context, int x, int y, guint time) {
  if (!is_foreign(context)) return FALSE;
  drag_at(x, y);
  drop_.inside = true;
  drop_.dropping = true;
  gtk_drag_get_data(view, context, uri_list(), time);
  g_signal_stop_emission_by_name(view, "drag-drop");
  return TRUE;
}

void GtkApp::drag_data(GtkWidget* view, GdkDragContext* context, GtkSelectionData* data, guint time) {
  if (!is_foreign(context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  drop_.paths = file_paths(data);
  if (drop_.dropping) {
    emit_drag("drag://drop", true);
    gtk_drag_finish(context, TRUE, FALSE, time);
    drop_ = Drop{};
  } else if (drop_.inside && !drop_.entered) {
    drop_.entered = true;
    emit_drag("drag://enter", true);
  }
}

void GtkApp::install_file_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
                     return static_cast<GtkApp*>(self)->drag_motion(w, context, x, y, time);
                   }),
                   this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, guint, gpointer self) {
                     static_cast<GtkApp*>(self)->drag_leave(w, context);
                   }),
                   this);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
                     return static_cast<GtkApp*>(self)->drag_drop(w, context, x, y, time);
                   }),
                   this);
  g_signal_connect(
      view, "drag-data-received",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                     gpointer self) { static_cast<GtkApp*>(self)->drag_data(w, context, data, time); }),
      this);
}

}  // namespace shell
