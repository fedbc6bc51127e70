// The shell's window code: GTK 3 and WebKitGTK. One window "main" with a menu
// bar above the web view, the app address moravend://app serving the embedded
// files, the page's storage under the user's data folder, the single-instance
// hand-overs (read on the instance's own thread, acted on here). Every call
// here happens on the main thread but for what is posted to it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/instance.hpp"
#include "shell/places.hpp"
#include "shell/shell.hpp"

namespace shell {

namespace {

constexpr const char* kScheme = "moravend";
constexpr const char* kAppHost = "app";

class GtkApp;

// Holds plain pointers and takes no reference to the window or the view, so it must not be used
// once the GTK window is destroyed. The window's destroy handler ends the main loop for that
// reason among others.
class MainWindow final : public Window {
 public:
  MainWindow(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string_view label() const override { return label_; }
  // Shows the toplevel alone, not its children. This is enough because create_window has already
  // shown the contents, even for a window that starts hidden.
  Result<void> show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Result<void> set_focus() override {
    // GDK_CURRENT_TIME makes GTK ask the X server for its time, which window
    // managers accept as a fresh request to activate.
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    // Presenting the window does not choose a widget inside it. Without this the keyboard could
    // stay on the menu bar instead of the page.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  // Starts the script and does not wait for it. No callback is passed, so an error thrown by the
  // script goes unseen here and the result is success in either case.
  Result<void> eval(std::string_view script) override {
    // The length is passed along with the pointer because a string_view need not end in a zero
    // byte.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

// Runs a function on the main thread (at once when already there).
void on_main_thread(std::function<void()> job) {
  // A null context means the default one, which gtk_main runs. GLib owns the heap copy of the job
  // from here on, and the last argument deletes it once the source is finished with.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        // The job is called from GLib's C code, through which a C++ exception must not unwind, so
        // whatever it throws ends here and is not reported.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {}
        // Removing the source makes the job run once. Continuing it would repeat the job on each
        // turn of the loop.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One page call waiting for its answer. Created and answered on the main
// thread; the answer may be computed on any thread and is posted back.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  // WebKit lends the reply and the context for the length of the signal handler. An answer may
  // come much later, for instance after a file dialog, so both are referenced here and released in
  // the destructor.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // A copy would release the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Answers and frees. Main thread only. A page that has gone meanwhile gets
  // nothing; WebKit drops the answer.
  static void answer(PendingReply* pending, const std::string& envelope) {
    // The answer must be a value of the page's own JavaScript context, which is why the context is
    // kept next to the reply.
    JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    // The pointer is dead after this, so each PendingReply may be answered once and by one path.
    // Code that hands one on must not touch it again.
    delete pending;
  }

  // Answers from any thread, on the main thread.
  static void answer_later(PendingReply* pending, std::string envelope) {
    // The envelope is moved into the job, as the caller's string may be gone by the time the main
    // thread runs it.
    on_main_thread([pending, envelope = std::move(envelope)] { answer(pending, envelope); });
  }
};

// Owns the window, the menu items and the instance, and joins them to GTK's signals. A page call
// enters at on_message, is admitted or turned away, then goes to shell_command or to the builder's
// invoke_handler, and comes back through a PendingReply. Events go the other way, from emit into
// the page by script. Signal handlers and posted jobs hold a plain pointer to this object, so it
// must stay at one address until the main loop has ended.
class GtkApp final : public PlainMenuFactory {
 public:
  GtkApp(Builder builder, Context context) : builder_(std::move(builder)), context_(std::move(context)) {}

  const Context& context() const override { return context_; }
  // Gives null for a label other than the window's own, and for any label before create_window has
  // run, so callers have to check.
  Window* window(std::string_view label) override { return main_ && main_->label() == label ? main_.get() : nullptr; }
  commands::App* commands_handle() override { return &handle_; }

  int run();

  // What the program's commands act through: events to the page, the
  // window, the update state and the restart. Safe from any thread.
  class Handle final : public commands::App {
   public:
    // Keeps a reference to the app that contains it, so a Handle must not outlive its GtkApp.
    explicit Handle(GtkApp& app) : app_(app) {}
    commands::Result<void> emit(std::string_view event, std::string_view payload_json) override {
      return app_.emit(event, payload_json);
    }
    commands::Result<void> focus_window(std::string_view label) override {
      // The label is copied into a string because the caller's view may no longer be valid when
      // the job runs. The window is looked up inside the job, on the main thread, where main_ may
      // be read.
      on_main_thread([this, l = std::string(label)] {
        if (Window* w = app_.window(l)) {
          (void)w->show();
          (void)w->set_focus();
        }
      });
      // Success means that the request was passed on, not that a window with this label was found.
      return {};
    }
    // The builder must have its updates set before a command asks for them, as this dereferences
    // without a check.
    updates::Updates& updates() override { return *app_.builder_.updates; }
    [[noreturn]] void restart() override { app_.restart(); }

   private:
    GtkApp& app_;
  };

  Result<void> emit(std::string_view event, std::string_view payload_json);
  [[noreturn]] void restart();

 private:
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool shows_own_page() const;
  void leave_unanswered(WebKitScriptMessageReply* reply);
  void shell_command(const std::string& plugin, const std::string& command, const json::Value& args,
                     PendingReply* pending);
  void open_dialog(const json::Value& options, bool save, PendingReply* pending);
  void message_box(const std::string& text, const std::string& title);
  void install_bridge(WebKitWebView* view);
  void install_file_drops(WebKitWebView* view);
  void emit_drag(const char* event, bool with_paths);
  GtkWidget* make_menu_bar(const Menu& menu, GtkAccelGroup* accels);
  void activate(const MenuItem& item);
  Result<void> create_window(const WindowConfig& config, const Menu& menu);
  void serve(WebKitURISchemeRequest* request);
  void take_handover(const Handover& handover);
  bool start_single_instance();
  void write_rendered_menu(GtkWidget* bar);

  Builder builder_;
  Context context_;
  // Stays empty when the builder has no second-instance callback or no runtime folder was found.
  // Otherwise it lives as long as the app, and with it the serving of later launches.
  std::optional<Instance> instance_;
  std::unique_ptr<MainWindow> main_;
  // Each item sits in its own allocation because the menu widgets keep plain pointers to it. Items
  // stored directly in the vector would move as it grows and leave those pointers dangling.
  std::vector<std::unique_ptr<MenuItem>> items_;  // what each menu widget activates
  WebKitWebContext* web_context_ = nullptr;
  // Made anew for each app object, written into the bridge scripts by install_bridge and compared
  // by admit for each message. Both must use this same value or the page's own calls are dropped.
  std::string invoke_key_ = new_invoke_key();
  Handle handle_{*this};
  std::uint64_t next_listener_id_ = 1;
  // A file drag from another program over the page.
  struct Drop {
    // Set from the first motion over the page until the drag leaves or drops. It stops later
    // motions from asking for the file list again.
    bool inside = false;
    bool entered = false;  // drag://enter sent
    bool dropping = false;
    // The id of the idle job that will report the leave, or 0 when none waits. The id must be
    // cleared whenever the job is removed or has run, as removing a finished source is an error in
    // GLib.
    guint leave_source = 0;
    std::vector<std::string> paths;
    int x = 0, y = 0;
  } drop_;
  // Calls with a wrong key from the program's own page: never answered,
  // released when the page goes.
  std::vector<WebKitScriptMessageReply*> unanswered_;
};

// Checks the payload on the calling thread, so the caller learns of bad JSON at once. Success says
// no more than that the script is queued: without a window, or with another page showing, the
// event is dropped silently.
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
  // This becomes argv[0], and the builder's arguments follow it. They are therefore expected
  // without a program name of their own.
  std::vector<std::string> args{"/proc/self/exe"};
  args.insert(args.end(), builder_.args.begin(), builder_.args.end());
  std::vector<char*> argv;
  // Takes pointers into the strings, so args must be complete by now. A later push_back could move
  // the strings and leave the pointers stale.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  // Still here: the program could not replace itself, which must not pass
  // for a clean end.
  const int error = errno;
  // The error number was saved first because the printing itself may change errno.
  std::fprintf(stderr, "moravend-desk: cannot start again: %s\n", std::strerror(error));
  std::fflush(stderr);
  // Ends at once, without running destructors or exit handlers. The buffers were flushed by hand
  // above for that reason.
  std::_Exit(1);
}

// Has to run before the page is loaded: the scripts are injected at document start, so a page
// already loading could run its own code without the bridge.
void GtkApp::install_bridge(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string local_content(kLocalContent);
  // The list of allowed addresses ends with a null pointer, as WebKit expects. The scripts carry
  // the invoke key, so they are injected into pages matching this pattern and no others, and into
  // the top frame alone.
  const char* allow[] = {local_content.c_str(), nullptr};
  for (const auto& source : context_.bridge_scripts) {
    std::string script = bridge_script(source, invoke_key_, context_.page_settings_json);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  // The part after the two colons must equal the handler name registered below. The signal is
  // connected first so that no message can arrive before there is something to take it.
  g_signal_connect(content, "script-message-with-reply-received::moravend",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkApp*>(self)->on_message(value, reply);
                     // TRUE tells WebKit that the message is handled, though the answer may still
                     // be outstanding. What keeps the call open is a reference to the reply taken
                     // inside on_message.
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "moravend", nullptr);

  // A new page: calls that were never to be answered are let go.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // Other load events belong to the same page, so the held replies are let go
                     // only when a new load starts. The list is cleared with them, or the next
                     // load would release them twice.
                     if (event != WEBKIT_LOAD_STARTED) return;
                     auto* app = static_cast<GtkApp*>(self);
                     for (auto* reply : app->unanswered_) webkit_script_message_reply_unref(reply);
                     app->unanswered_.clear();
                   }),
                   this);
  // The page's alert shows a native box and returns at once.
  g_signal_connect(view, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                     // FALSE leaves confirm, prompt and the other kinds to WebKit's own dialogs,
                     // which give the page the answer it waits for.
                     if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
                     auto* app = static_cast<GtkApp*>(self);
                     app->message_box(webkit_script_dialog_get_message(dialog), app->context().identity.product_name);
                     return TRUE;
                   }),
                   this);
}

void GtkApp::emit_drag(const char* event, bool with_paths) {
  json::Ordered position = json::Ordered::object();
  position["x"] = drop_.x;
  position["y"] = drop_.y;
  json::Ordered payload = json::Ordered::object();
  if (with_paths) payload["paths"] = drop_.paths;
  payload["position"] = std::move(position);
  (void)emit(event, json::compact(payload));
}

// Files dragged in from other programs reach the page as drag:// events with
// their paths, never as the web view's own file drop. Drags that start in the
// page itself stay the web view's.
void GtkApp::install_file_drops(WebKitWebView* view) {
  // A source widget exists only when the drag began inside this program, so null means another
  // program. The drag must also offer a URI list, or it is left to the web view.
  auto foreign_files = [](GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
  };
  // The handlers below become C function pointers and so cannot capture anything. A static pointer
  // lets them reach the test all the same.
  static auto* is_foreign = +foreign_files;
  g_signal_connect(
      view, "drag-motion",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint x, gint y, guint time, gpointer self) -> gboolean {
        if (!is_foreign(context)) return FALSE;
        auto* app = static_cast<GtkApp*>(self);
        auto& d = app->drop_;
        if (d.leave_source != 0) {  // the pointer came back before the deferred leave
          g_source_remove(d.leave_source);
          d.leave_source = 0;
        }
        d.x = x;
        d.y = y;
        if (!d.inside) {
          d.inside = true;
          gtk_drag_get_data(w, context, gdk_atom_intern_static_string("text/uri-list"), time);
        } else if (d.entered) {
          app->emit_drag("drag://over", false);
        }
        // The drag source needs an answer to each motion, or it takes the spot as one that accepts
        // no drop.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        // Keeps the web view's own handler from running, which would treat the files as a drop of
        // its own.
        g_signal_stop_emission_by_name(w, "drag-motion");
        return TRUE;
      }),
      this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, guint, gpointer self) {
                     if (!is_foreign(context)) return;
                     auto* app = static_cast<GtkApp*>(self);
                     g_signal_stop_emission_by_name(w, "drag-leave");
                     // GTK sends leave just before a drop: wait to see whether one follows.
                     if (app->drop_.leave_source != 0) g_source_remove(app->drop_.leave_source);
                     app->drop_.leave_source = g_idle_add(
                         +[](gpointer data) -> gboolean {
                           auto* a = static_cast<GtkApp*>(data);
                           a->drop_.leave_source = 0;
                           if (a->drop_.entered) (void)a->emit("drag://leave", "null");
                           a->drop_ = Drop{};
                           return G_SOURCE_REMOVE;
                         },
                         self);
                   }),
                   this);
  g_signal_connect(
      view, "drag-drop",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint x, gint y, guint time, gpointer self) -> gboolean {
        if (!is_foreign(context)) return FALSE;
        auto& d = static_cast<GtkApp*>(self)->drop_;
        // Cancels the leave that GTK sent just before this drop. Left in place, it would tell the
        // page that the drag had gone and wipe the state the drop still needs.
        if (d.leave_source != 0) {
          g_source_remove(d.leave_source);
          d.leave_source = 0;
        }
        d.inside = true;
        // The data is asked for a second time, and this flag tells drag-data-received that the
        // reply belongs to the drop and not to the first motion.
        d.dropping = true;
        d.x = x;
        d.y = y;
        gtk_drag_get_data(w, context, gdk_atom_intern_static_string("text/uri-list"), time);
        g_signal_stop_emission_by_name(w, "drag-drop");
        return TRUE;
      }),
      this);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     if (!is_foreign(context)) return;
                     auto* app = static_cast<GtkApp*>(self);
                     auto& d = app->drop_;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     // The list may arrive twice for one drag, after the first motion and after
                     // the drop. Clearing it first keeps each path from being listed twice.
                     d.paths.clear();
                     if (gchar** uris = gtk_selection_data_get_uris(data)) {
                       for (gchar** u = uris; *u != nullptr; ++u) {
                         if (g_ascii_strncasecmp(*u, "file:", 5) != 0) continue;  // files only
                         // Gives null for an address that is not a usable local path, such as one
                         // with a bad escape, and that entry is skipped. The string belongs to the
                         // caller and is freed below.
                         if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                           d.paths.push_back(platform::path_to_text(path));
                           g_free(path);
                         }
                       }
                       g_strfreev(uris);
                     }
                     if (d.dropping) {
                       app->emit_drag("drag://drop", true);
                       // TRUE reports success, and FALSE tells the source not to delete its files,
                       // since this was a copy.
                       gtk_drag_finish(context, TRUE, FALSE, time);
                       // Starts the next drag from nothing. The event has been sent by now, so its
                       // paths are no longer needed.
                       d = Drop{};
                     } else if (d.inside && !d.entered) {
                       d.entered = true;
                       app->emit_drag("drag://enter", true);
                     }
                   }),
                   this);
}

// Takes one page call through parsing, admission and dispatch. Unreadable or dropped calls are
// left without an answer, refused ones get an error, and the rest go to shell_command or the
// invoke handler. From the moment a PendingReply exists, each path has to answer it exactly once,
// as the answer also frees it.
void GtkApp::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(value, 0);
  // A value with no JSON form gives a null text. It is parsed as an empty message and so ends up
  // with the unreadable ones.
  auto message = parse_bridge_message(text != nullptr ? text : "");
  g_free(text);
  if (!message || !main_) {
    leave_unanswered(reply);
    return;
  }
  // The address is read from the view itself and not taken from the message, so a page cannot name
  // another origin for itself.
  const char* uri = webkit_web_view_get_uri(main_->view());
  Admission admission = admit(context_.permissions, invoke_key_,
                              {message->key, message->name, main_->label(), main_->label(), uri ? uri : ""});
  if (admission.verdict == Admission::Verdict::dropped) {
    leave_unanswered(reply);
    return;
  }
  auto* pending = new PendingReply(reply, jsc_value_get_context(value));
  if (admission.verdict == Admission::Verdict::refused) {
    PendingReply::answer(pending, error_envelope(admission.refusal));
    return;
  }
  // The arguments are parsed after admission, so no work is spent on them for a call that is
  // turned away.
  auto args = json::parse_value(message->args_json);
  if (!args) {
    PendingReply::answer(pending, error_envelope(args.error()));
    return;
  }
  if (admission.verdict == Admission::Verdict::shell_command) {
    shell_command(admission.plugin, admission.command, *args, pending);
    return;
  }
  // Exactly one of the two answers below runs (the resolver answers once).
  commands::Resolver resolver(
      [pending](std::string json_text) { PendingReply::answer_later(pending, ok_envelope(json_text)); },
      [pending](std::string json_string) {
        PendingReply::answer_later(pending, R"({"ok":false,"error":)" + json_string + "}");
      });
  // The handler returns true when it knows the command, and may then answer at once or later from
  // another thread. When it returns false it must not have used the resolver, because the line
  // below answers and frees the same call.
  bool handled = builder_.invoke_handler &&
                 builder_.invoke_handler(commands::Invocation{message->name, std::move(*args), &handle_, resolver});
  if (!handled) PendingReply::answer(pending, error_envelope(not_found_text(message->name)));
}

bool GtkApp::shows_own_page() const {
  // Asks for the address afresh at each call, since the view may have moved to another page. No
  // window or no address counts as not the program's own.
  const char* uri = main_ ? webkit_web_view_get_uri(main_->view()) : nullptr;
  return uri != nullptr && is_local_origin(uri);
}

// Releasing a reply settles the page's call, so one from the program's own
// page is held, unanswered, until that page goes. One from any other page is
// let go at once (WebKit settles it with nothing): such a page may send
// without end, and nothing of it is kept.
void GtkApp::leave_unanswered(WebKitScriptMessageReply* reply) {
  if (shows_own_page()) unanswered_.push_back(webkit_script_message_reply_ref(reply));
}

void GtkApp::message_box(const std::string& text, const std::string& title) {
  // The text is passed through "%s" so that a percent sign in it is shown and not read as a
  // format. The box is not modal and nothing waits for it, so the caller goes on at once and the
  // response signal destroys it.
  GtkWidget* box = gtk_message_dialog_new(main_ ? main_->gtk_window() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // Error texts are worth copying into a message to support.
  GList* labels =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
  for (GList* l = labels; l != nullptr; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  }
  g_list_free(labels);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

// Runs the shell's own commands, chosen by plugin and command joined with a bar, as in
// "app|version". All but the file dialogs answer before returning. A window command sent while
// there is no window falls through to the not-found answer at the end.
void GtkApp::shell_command(const std::string& plugin, const std::string& command, const json::Value& args,
                           PendingReply* pending) {
  // A missing argument, one that is not a string, and arguments that are not an object all read as
  // empty text.
  auto text_arg = [&](const char* key) -> std::string {
    auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto ok = [&](const json::Value& v) { PendingReply::answer(pending, ok_envelope(json::compact(v))); };
  const std::string key = plugin + "|" + command;
  // The first listen gets 1, the next 2 and so on. Nothing is recorded under the id, so unlisten
  // has nothing to remove and simply succeeds.
  if (key == "event|listen") return ok(next_listener_id_++);
  if (key == "event|unlisten") return ok(nullptr);
  if (key == "event|emit") {
    // An event sent without a payload carries null, so the text given to emit is valid JSON either
    // way.
    auto payload = args.is_object() && args.contains("payload") ? args.at("payload") : json::Value(nullptr);
    (void)emit(text_arg("event"), json::compact(payload));
    return ok(nullptr);
  }
  if (key == "app|version") return ok(context_.identity.version);
  if (key == "app|name") return ok(context_.identity.product_name);
  if (key == "app|identifier") return ok(context_.identity.identifier);
  if (key == "window|start_dragging" && main_) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    // The move needs the pointer's position on the screen, not in the page, so it is asked of the
    // device. Without a pointer it stays 0, 0.
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    // The 1 is the primary mouse button, which the window manager takes as held during the move.
    gtk_window_begin_move_drag(main_->gtk_window(), 1, x, y, gtk_get_current_event_time());
    return ok(nullptr);
  }
  if (key == "window|internal_toggle_maximize" && main_) {
    if (gtk_window_is_maximized(main_->gtk_window())) {
      gtk_window_unmaximize(main_->gtk_window());
    } else {
      gtk_window_maximize(main_->gtk_window());
    }
    return ok(nullptr);
  }
  if (key == "opener|open_url") {
    std::string url = text_arg("url");
    auto scope = context_.permissions.global_scopes.find("opener");
    // Without an opener scope in the permissions, no address is opened at all. The check comes
    // before open_url because the address is whatever the page sent.
    if (scope == context_.permissions.global_scopes.end() || !url_in_scope(scope->second, url)) {
      return PendingReply::answer(pending, error_envelope("Not allowed to open url " + url));
    }
    auto opened = platform::open_url(url);
    if (!opened) return PendingReply::answer(pending, error_envelope(opened.error()));
    return ok(nullptr);
  }
  if (key == "dialog|message") {
    std::string title = text_arg("title");
    message_box(text_arg("message"), title.empty() ? context_.identity.product_name : title);
    return ok(nullptr);
  }
  if (key == "dialog|open" || key == "dialog|save") {
    auto options = args.is_object() && args.contains("options") ? args.at("options") : json::Value::object();
    // The dialog takes over the pending call and answers it when the user closes it, so nothing
    // may be answered here.
    return open_dialog(options, key == "dialog|save", pending);
  }
  PendingReply::answer(pending, error_envelope(not_found_text("plugin:" + key)));
}

// Shows the dialog and returns without waiting. The response handler answers the page with the
// chosen path, or with null when the user cancels.
void GtkApp::open_dialog(const json::Value& options, bool save, PendingReply* pending) {
  auto text = [&](const char* key) -> std::string {
    auto it = options.is_object() ? options.find(key) : options.end();
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  bool directory = options.is_object() && options.value("directory", false);
  // Saving wins over the directory option, which matters for opening alone.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text("title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), main_ ? main_->gtk_window() : nullptr, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // The answer is a path on the local file system, so places without one are kept out of the
  // dialog.
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::filesystem::path proposed = text("defaultPath");
    // "/home/u/a.png" opens in /home/u with a.png as the proposed name. A bare "a.png" has no
    // folder to open, so it starts in Pictures under the same name.
    if (proposed.has_parent_path() && proposed.is_absolute()) {
      gtk_file_chooser_set_current_folder(fc, proposed.parent_path().c_str());
    } else if (auto pictures = platform::pictures_folder()) {
      gtk_file_chooser_set_current_folder(fc, pictures->c_str());
    }
    if (!proposed.filename().empty()) gtk_file_chooser_set_current_name(fc, proposed.filename().c_str());
    auto filters = options.is_object() ? options.find("filters") : options.end();
    if (filters != options.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        // Malformed filters and extensions are skipped one by one, so a single bad entry does not
        // cost the user the dialog.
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
            // The patterns are case-sensitive, so "png" adds both "*.png" and "*.PNG". A file
            // ending in ".Png" matches neither.
            gchar* upper = g_ascii_strup(pattern.c_str(), -1);
            gtk_file_filter_add_pattern(filter, upper);
            g_free(upper);
          }
        }
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
  } else if (auto pictures = platform::pictures_folder(); pictures && std::filesystem::is_directory(*pictures)) {
    // Open in the Pictures folder rather than "Recent", where a typed path is not taken.
    gtk_file_chooser_set_current_folder(fc, pictures->c_str());
  }
  // The pending call travels as the signal's data, and answering frees it. The dialog must
  // therefore respond once, and it is released in the same handler.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<PendingReply*>(data);
                     json::Value answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         answer = platform::path_to_text(path);
                         g_free(path);
                       }
                     }
                     PendingReply::answer(p, ok_envelope(json::compact(answer)));
                     // Drops the reference from gtk_file_chooser_native_new, which was kept until
                     // now because no widget tree owns a native dialog.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkApp::activate(const MenuItem& item) {
  // Custom items go to each of the builder's listeners and work without a window. The predefined
  // ones below act on the window or the page and do nothing when there is none.
  if (item.kind == MenuItem::Kind::custom) {
    for (auto& listener : builder_.menu_listeners) listener(*this, item.id);
    return;
  }
  if (!main_) return;
  GtkWindow* w = main_->gtk_window();
  WebKitWebView* v = main_->view();
  // Editing commands go to the page, where the web view applies them to its focused field or
  // selection.
  auto edit = [v](const char* command) { webkit_web_view_execute_editing_command(v, command); };
  switch (item.predefined) {
    case Predefined::hide: gtk_widget_hide(GTK_WIDGET(w)); break;
    // Leaves the main loop directly, whereas close_window asks the window to close as its own
    // button would.
    case Predefined::quit: gtk_main_quit(); break;
    case Predefined::minimize: gtk_window_iconify(w); break;
    case Predefined::maximize: gtk_window_maximize(w); break;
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

// Builds the widgets and registers their shortcuts in the given group, which must also be attached
// to the window for the keys to work. The items are copied into items_, so the menu passed in need
// not outlive this call.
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
      std::string accel = gtk_accelerator(item.accelerator);
      if (!accel.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        // A key of 0 means that GTK could not read the accelerator. The item then still works by
        // mouse but has no shortcut. GTK_ACCEL_VISIBLE shows the keys beside the label.
        if (key != 0) gtk_widget_add_accelerator(w, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
      }
      items_.push_back(std::make_unique<MenuItem>(item));
      g_object_set_data(G_OBJECT(w), "moravend-item", items_.back().get());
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
  if (!builder_.automation || path == nullptr || *path == '\0') return;
  std::string out;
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
      // A widget does not offer its shortcut directly. Its closures are listed, each leads to its
      // group, and the group is searched for the entry holding that same closure. The first one
      // found is taken.
      GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(item));
      for (GList* c = closures; c != nullptr && accel.empty(); c = c->next) {
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(static_cast<GClosure*>(c->data));
        GtkAccelKey* found =
            group == nullptr
                ? nullptr
                : gtk_accel_group_find(
                      group,
                      +[](GtkAccelKey*, GClosure* closure, gpointer wanted) -> gboolean { return closure == wanted; },
                      c->data);
        if (found != nullptr) {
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
  g_file_set_contents(path, out.data(), static_cast<gssize>(out.size()), nullptr);
}

// Answers one request for the app's address from the embedded files. The result starts as an error
// and is replaced only when the origin is the program's own, so any other host under the scheme
// gets "not found".
void GtkApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  Result<Asset> asset = std::unexpected("only " + std::string(kLocalContent) + " is served");
  if (uri != nullptr && is_local_origin(uri)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = shell::serve(context_.assets, path != nullptr ? path : "");
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are moved to the heap because WebKit may read the stream after this function has
  // returned. The free function deletes the string when the last reference to the GBytes goes.
  auto* bytes_owner = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // The page's fetch() sees only real headers; no policy header is among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  // The response takes ownership of the headers here, so they are not released below with the
  // others.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The order counts: folders, web context and scheme, then the view with its bridge and file drops,
// then the window, and main_ before the page loads, since messages and events need it. Any error
// returns before the first GTK object is made.
Result<void> GtkApp::create_window(const WindowConfig& config, const Menu& menu) {
  auto data = webview_data_folder();
  auto cache = webview_cache_folder();
  if (!data || !cache) return std::unexpected(std::string("no home folder for the page's data"));
  if (auto made = platform::create_private_folders(*data); !made) return std::unexpected(made.error());
  if (auto made = platform::create_private_folders(*cache); !made) return std::unexpected(made.error());

  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data->c_str(),
                                                                      "base-cache-directory", cache->c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The web context holds its own reference to the manager, so this one can go.
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(
      web_context_, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Has WebKit treat the scheme like https, which opens to the page those web features that
  // browsers limit to secure origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  if (builder_.automation) {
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
                                          // The automation session gets the program's existing
                                          // view and not a new one, so tests drive the real window
                                          // with its bridge.
                                          return main != nullptr ? main->view() : nullptr;
                                        }),
                                        app);
                     }),
                     this);
  }

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "is-controlled-by-automation",
                                   builder_.automation ? TRUE : FALSE, nullptr));
  install_bridge(view);
  install_file_drops(view);
  if (config.min_width && config.min_height) {
    // The minimum is put on the view and not on the window, so the menu bar's height is added to
    // it and not taken from the page.
    gtk_widget_set_size_request(GTK_WIDGET(view), *config.min_width, *config.min_height);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accels);
  GtkWidget* bar = make_menu_bar(menu, accels);
  // The window has its own reference to the group by now.
  g_object_unref(accels);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  // The configured size is the page's: the menu bar comes on top of it.
  gtk_widget_show_all(bar);
  int bar_min = 0, bar_natural = 0;
  // GTK reports no height for a hidden widget, so the bar has to be shown before it is measured. A
  // page height of 800 and a bar of 27 give a window of 827.
  gtk_widget_get_preferred_height(bar, &bar_min, &bar_natural);
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height + bar_natural);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     // The listeners run before the loop is told to stop, so they can still act on
                     // the app while it is whole.
                     for (auto& listener : app->builder_.window_listeners) listener(*app, "main", "destroyed");
                     gtk_main_quit();
                   }),
                   this);

  // The view asks to be closed (an automation session ending): close the
  // window, as its close button would.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
                   window);
  main_ = std::make_unique<MainWindow>(config.label, GTK_WINDOW(window), view);
  std::string page = std::string(kScheme) + "://" + kAppHost + "/" + config.page;
  webkit_web_view_load_uri(view, page.c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    // Comes after the widgets are shown, so the file describes the menu as it stands on the
    // screen.
    write_rendered_menu(bar);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  } else {
    // Shows the contents inside a window that stays hidden. A later show() reveals the toplevel
    // alone and would otherwise bring up an empty window.
    gtk_widget_show_all(box);
  }
  return {};
}

void GtkApp::take_handover(const Handover& handover) {
  // The later launch's startup id is set before the callback runs, so a callback that raises the
  // window does so as part of the launch the user has just made.
  if (main_ && !handover.startup_id.empty()) {
    gtk_window_set_startup_id(main_->gtk_window(), handover.startup_id.c_str());
  }
  if (builder_.on_second_instance) builder_.on_second_instance(*this, handover.args, handover.cwd);
}

// The single-instance plug-in: false when this launch ends here, having handed
// over to the running instance.
bool GtkApp::start_single_instance() {
  Handover mine;
  // With a null buffer getcwd allocates the text itself, so it is freed here. If the folder cannot
  // be read, cwd stays empty and the launch goes on.
  if (char* cwd = getcwd(nullptr, 0)) {
    mine.cwd = cwd;
    std::free(cwd);
  }
  mine.args = builder_.args;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) mine.startup_id = id;
  auto folder = runtime_folder();
  if (!folder) {
    std::fprintf(stderr, "moravend-desk: single instance is off: %s\n", folder.error().c_str());
    // A missing runtime folder does not stop the program. It runs as an ordinary window without
    // the single-instance service.
    return true;
  }
  if (!folder->notice.empty()) std::fprintf(stderr, "moravend-desk: %s\n", folder->notice.c_str());
  // Decides the role of this launch, with the hand-over ready in case another instance is already
  // running. The result is kept in instance_, as the serving started below depends on it.
  instance_.emplace(Instance::start(folder->path, context_.identity.identifier, mine));
  switch (instance_->role()) {
    case Instance::Role::handed_over: return false;
    case Instance::Role::busy:
      std::fprintf(stderr, "moravend-desk: the running instance took no hand-over in time\n");
      // The launch ends here as well, without opening a second window beside the instance that is
      // running. run then returns 0.
      return false;
    case Instance::Role::primary: {
      // Hand-overs are read on the instance's own thread; only what they
      // ask of the window runs here.
      auto served = instance_->serve(
          [this](Handover handover) { on_main_thread([this, handover] { take_handover(handover); }); });
      if (!served) {
        std::fprintf(stderr, "moravend-desk: later launches cannot reach this window: %s\n", served.error().c_str());
      }
      // Continues even when serving failed: this window works, and only later launches are unable
      // to reach it.
      return true;
    }
    case Instance::Role::ordinary: return true;
  }
  return true;
}

int GtkApp::run() {
  // Unlike gtk_init, this returns on failure instead of ending the process, so the program can
  // print its own message and return 1.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "moravend-desk: cannot open display: %s\n", display != nullptr ? display : "");
    return 1;
  }
  auto fail = [](const std::string& text) {
    std::fprintf(stderr, "moravend-desk: failed to build the application: %s\n", text.c_str());
    return 1;
  };
  // The menu is built before the single-instance step and before any window, so the builder's menu
  // function finds no window yet. Without such a function the menu is empty.
  Result<Menu> menu = builder_.menu ? builder_.menu(*this) : Result<Menu>(Menu{});
  if (!menu) return fail(menu.error());

  // The single-instance plug-in: a later launch hands over here and ends.
  if (builder_.on_second_instance && !start_single_instance()) return 0;

  const Icon& icon = context_.default_window_icon;
  // The pixels must be exactly four bytes each, so a 32 by 32 icon needs 4096. Any other size
  // would let GTK read past the end, and the icon is then skipped. The cast comes first so that
  // the product is worked out in size_t.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixbuf points at the icon's bytes and does not copy them, and no free function is given.
    // They belong to context_, which lasts until the main loop has ended.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                                 TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  for (const auto& config : context_.windows) {
    // Configurations not marked for creation are passed over, so the program may reach the main
    // loop without a window.
    if (!config.create) continue;
    if (auto made = create_window(config, *menu); !made) {
      std::fprintf(stderr, "moravend-desk: failed to set up the application: %s\n", made.error().c_str());
      return 1;
    }
  }
  if (builder_.setup) {
    // Runs after the windows are made, so the setup function can find them through window(), and
    // before the loop starts, so the user can do nothing yet.
    if (auto done = builder_.setup(*this); !done) {
      std::fprintf(stderr, "moravend-desk: failed to set up the application: %s\n", done.error().c_str());
      return 1;
    }
  }
  // Blocks until the window is destroyed or the quit item is chosen.
  gtk_main();
  return 0;
}

}  // namespace

int run(Builder builder, Context context) {
  // The names are set before GTK starts and before any window exists, because window managers read
  // them from the windows. They are also taken from context before it is moved into the app.
  g_set_prgname("moravend-desk");
  g_set_application_name(context.identity.product_name.c_str());
  gdk_set_program_class(context.identity.product_name.c_str());
  // Lives on this stack frame for the whole of the main loop, which keeps the pointers held by the
  // signal handlers valid.
  GtkApp app(std::move(builder), std::move(context));
  return app.run();
}

}  // namespace shell
