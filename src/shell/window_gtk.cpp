// The window and the loop: building the application, window "main" with its
// menu bar above the web view, the page's storage under the user's data
// folder, the single-instance hand-overs (read on the instance's own thread,
// acted on here) and the handle the program's commands act through.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"
#include "shell/gtk_internal.hpp"
#include "shell/shell_internal.hpp"

namespace shell {

void on_main_thread(std::function<void()> job) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {}
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<void> MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result<void> MainWindow::set_focus() {
  // GDK_CURRENT_TIME makes GTK ask the X server for its time, which window
  // managers accept as a fresh request to activate.
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Result<void> MainWindow::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

commands::Result<void> GtkApp::Handle::emit(std::string_view event, std::string_view payload_json) {
  return app_.emit(event, payload_json);
}

commands::Result<void> GtkApp::Handle::focus_window(std::string_view label) {
  on_main_thread([this, l = std::string(label)] {
    if (Window* w = app_.window(l)) {
      (void)w->show();
      (void)w->set_focus();
    }
  });
  return {};
}

Result<void> GtkApp::emit(std::string_view event, std::string_view payload_json) {
  auto script = emit_script(event, payload_json);
  if (!script) return std::unexpected(std::string("the event payload is not JSON"));
  on_main_thread([this, script = std::move(*script)] {
    // Events are for the program's own pages; the script checks once more
    // in the page where it runs, as the view's address changes before its page.
    if (main_ && shows_own_page()) (void)main_->eval(script);
  });
  return {};
}

void GtkApp::restart() {
  // The new process takes over the instance lock and socket (both close on exec).
  std::fflush(nullptr);
  std::vector<std::string> args{"/proc/self/exe"};
  args.insert(args.end(), builder_.args.begin(), builder_.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  // Still here: the program could not replace itself, which must not pass
  // for a clean end.
  const int error = errno;
  std::fprintf(stderr, "moravend-desk: cannot start again: %s\n", std::strerror(error));
  std::fflush(stderr);
  std::_Exit(1);
}

// Under automation, WebDriver's session drives window "main" and names the program.
void GtkApp::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, app->context().identity.product_name.c_str());
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer a) -> WebKitWebView* {
                                        auto* main = static_cast<GtkApp*>(a)->main_.get();
                                        return main != nullptr ? main->view() : nullptr;
                                      }),
                                      app);
                   }),
                   this);
}

Result<void> GtkApp::create_window(const Menu& menu) {
  const WindowConfig& config = context_.window;
  auto data = webview_data_folder();
  auto cache = webview_cache_folder();
  if (!data || !cache) return std::unexpected(std::string("no home folder for the page's data"));
  if (auto made = platform::create_private_folders(*data); !made) return std::unexpected(made.error());
  if (auto made = platform::create_private_folders(*cache); !made) return std::unexpected(made.error());

  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data->c_str(),
                                                                      "base-cache-directory", cache->c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  install_scheme();
  if (builder_.automation) allow_automation();

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "is-controlled-by-automation",
                                   builder_.automation ? TRUE : FALSE, nullptr));
  install_bridge(view);
  install_file_drops(view);
  gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width, config.min_height);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accels);
  GtkWidget* bar = make_menu_bar(menu, accels);
  g_object_unref(accels);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  // The configured size is the page's: the menu bar comes on top of it.
  gtk_widget_show_all(bar);
  int bar_min = 0, bar_natural = 0;
  gtk_widget_get_preferred_height(bar, &bar_min, &bar_natural);
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height + bar_natural);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     for (auto& listener : app->builder_.window_listeners) listener(*app, "main", "destroyed");
                     gtk_main_quit();
                   }),
                   this);

  // The view asks to be closed (an automation session ending): close the
  // window, as its close button would.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
                   window);
  main_ = std::make_unique<MainWindow>(config.label, GTK_WINDOW(window), view);
  std::string page = std::string(kLocalOrigin) + "/" + config.page;
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(window);
  write_rendered_menu(bar);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

void GtkApp::set_default_icon() {
  const Icon& icon = context_.default_window_icon;
  if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

void GtkApp::take_handover(const Handover& handover) {
  if (main_ && !handover.startup_id.empty()) {
    gtk_window_set_startup_id(main_->gtk_window(), handover.startup_id.c_str());
  }
  if (builder_.on_second_instance) builder_.on_second_instance(*this, handover.args, handover.cwd);
}

// The single-instance plug-in: false when this launch ends here, having handed
// over to the running instance.
bool GtkApp::start_single_instance() {
  Handover mine;
  if (char* cwd = getcwd(nullptr, 0)) {
    mine.cwd = cwd;
    std::free(cwd);
  }
  mine.args = builder_.args;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) mine.startup_id = id;
  auto folder = runtime_folder();
  if (!folder) {
    std::fprintf(stderr, "moravend-desk: single instance is off: %s\n", folder.error().c_str());
    return true;
  }
  if (!folder->notice.empty()) std::fprintf(stderr, "moravend-desk: %s\n", folder->notice.c_str());
  instance_.emplace(Instance::start(folder->path, context_.identity.identifier, mine));
  switch (instance_->role()) {
    case Instance::Role::handed_over: return false;
    case Instance::Role::busy:
      std::fprintf(stderr, "moravend-desk: the running instance took no hand-over in time\n");
      return false;
    case Instance::Role::primary: {
      // Hand-overs are read on the instance's own thread; only what they
      // ask of the window runs here.
      auto served = instance_->serve(
          [this](Handover handover) { on_main_thread([this, handover] { take_handover(handover); }); });
      if (!served) {
        std::fprintf(stderr, "moravend-desk: later launches cannot reach this window: %s\n", served.error().c_str());
      }
      return true;
    }
    case Instance::Role::ordinary: return true;
  }
  return true;
}

int GtkApp::run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "moravend-desk: cannot open display: %s\n", display != nullptr ? display : "");
    return 1;
  }
  auto fail = [](const std::string& text) {
    std::fprintf(stderr, "moravend-desk: failed to build the application: %s\n", text.c_str());
    return 1;
  };
  Result<Menu> menu = builder_.menu ? builder_.menu(*this) : Result<Menu>(Menu{});
  if (!menu) return fail(menu.error());

  // The single-instance plug-in: a later launch hands over here and ends.
  if (builder_.on_second_instance && !start_single_instance()) return 0;

  set_default_icon();
  if (auto made = create_window(*menu); !made) {
    std::fprintf(stderr, "moravend-desk: failed to set up the application: %s\n", made.error().c_str());
    return 1;
  }
  if (builder_.setup) {
    if (auto done = builder_.setup(*this); !done) {
      std::fprintf(stderr, "moravend-desk: failed to set up the application: %s\n", done.error().c_str());
      return 1;
    }
  }
  gtk_main();
  return 0;
}

int run(Builder builder, Context context) {
  g_set_prgname("moravend-desk");
  g_set_application_name(context.identity.product_name.c_str());
  gdk_set_program_class(context.identity.product_name.c_str());
  GtkApp app(std::move(builder), std::move(context));
  return app.run();
}

}  // namespace shell
