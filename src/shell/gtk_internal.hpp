// Inside the window code (GTK 3 and WebKitGTK), shared by the *_gtk.cpp files
// alone: the application object, its one window and a page call waiting for
// its answer. Each file adds one concern to GtkApp: the window and the loop
// (window_gtk.cpp), the page bridge and the shell's own commands
// (bridge_gtk.cpp), the app address (scheme_gtk.cpp), file drops
// (drops_gtk.cpp), dialogs and message boxes (dialogs_gtk.cpp) and the menu
// bar (menu_gtk.cpp). Every member runs on the main thread unless it says
// otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "json/json.hpp"
#include "shell/instance_internal.hpp"
#include "shell/shell.hpp"

namespace shell {

// Runs a function on the main thread (at once when already there). Any thread.
void on_main_thread(std::function<void()> job);

class MainWindow final : public Window {
 public:
  MainWindow(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string_view label() const override { return label_; }
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> eval(std::string_view script) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

// One page call waiting for its answer. Created and answered on the main
// thread; the answer may be computed on any thread and is posted back.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Settles the page's call with the answer and frees the pending call. A
  // page that has gone meanwhile gets nothing; WebKit drops the answer.
  static void answer(PendingReply* pending, const commands::Answer& answer);
  // The same from any thread, on the main thread.
  static void answer_later(PendingReply* pending, commands::Answer answer);
  // Resolves with a value of the shell's own.
  static void resolve(PendingReply* pending, const json::Value& value);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkApp final : public PlainMenuFactory {
 public:
  GtkApp(Builder builder, Context context) : builder_(std::move(builder)), context_(std::move(context)) {}

  const Context& context() const override { return context_; }
  Window* window(std::string_view label) override { return main_ && main_->label() == label ? main_.get() : nullptr; }
  commands::App* commands_handle() override { return &handle_; }

  // Builds the application and runs the loop; the process's exit code.
  int run();

  // ---- window_gtk.cpp
  MainWindow* main_window() { return main_.get(); }
  // Hands the event to the page's listeners, if the window shows the
  // program's own page. Any thread.
  Result<void> emit(std::string_view event, std::string_view payload_json);
  [[noreturn]] void restart();

  // ---- bridge_gtk.cpp
  std::uint64_t next_listener_id() { return next_listener_id_++; }

  // ---- dialogs_gtk.cpp
  // The folder or save dialog the page asked for; answers with the chosen
  // path, or null.
  void open_dialog(const json::Value& options, bool save, PendingReply* pending);
  // A message box that does not wait for its closing.
  void message_box(const std::string& text, const std::string& title);

 private:
  // What the program's commands act through: events to the page, the
  // window, the update state, the runtime and the restart. Any thread.
  class Handle final : public commands::App {
   public:
    explicit Handle(GtkApp& app) : app_(app) {}
    commands::Result<void> emit(std::string_view event, std::string_view payload_json) override;
    commands::Result<void> focus_window(std::string_view label) override;
    updates::Updates& updates() override { return *app_.builder_.updates; }
    commands::Runtime& runtime() override { return *app_.builder_.runtime; }
    [[noreturn]] void restart() override { app_.restart(); }

   private:
    GtkApp& app_;
  };

  // A file drag from another program over the page.
  struct Drop {
    bool inside = false;
    bool entered = false;  // drag://enter sent
    bool dropping = false;
    guint leave_source = 0;
    std::vector<std::string> paths;
    int x = 0, y = 0;
  };

  // ---- window_gtk.cpp
  Result<void> create_window(const Menu& menu);
  void set_default_icon();
  void allow_automation();
  void take_handover(const Handover& handover);
  bool start_single_instance();

  // ---- bridge_gtk.cpp
  void install_bridge(WebKitWebView* view);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool shows_own_page() const;
  void leave_unanswered(WebKitScriptMessageReply* reply);
  void own_command(std::string name, json::Value args, PendingReply* pending);

  // ---- scheme_gtk.cpp
  void install_scheme();
  void serve(WebKitURISchemeRequest* request);

  // ---- drops_gtk.cpp
  void install_file_drops(WebKitWebView* view);
  // The web view's drag signals: each takes a drag of foreign files away
  // from the web view and leaves any other drag to it.
  gboolean drag_motion(GtkWidget* view, GdkDragContext* context, int x, int y, guint time);
  void drag_leave(GtkWidget* view, GdkDragContext* context);
  gboolean drag_drop(GtkWidget* view, GdkDragContext* context, int x, int y, guint time);
  void drag_data(GtkWidget* view, GdkDragContext* context, GtkSelectionData* data, guint time);
  void drag_at(int x, int y);
  void emit_drag(const char* event, bool with_paths);

  // ---- menu_gtk.cpp
  GtkWidget* make_menu_bar(const Menu& menu, GtkAccelGroup* accels);
  void activate(const MenuItem& item);
  void write_rendered_menu(GtkWidget* bar);

  Builder builder_;
  Context context_;
  std::optional<Instance> instance_;
  std::unique_ptr<MainWindow> main_;
  std::vector<std::unique_ptr<MenuItem>> items_;  // what each menu widget activates
  WebKitWebContext* web_context_ = nullptr;
  std::string invoke_key_ = new_invoke_key();
  Handle handle_{*this};
  std::uint64_t next_listener_id_ = 1;
  Drop drop_;
  // Calls with a wrong key from the program's own page: never answered,
  // released when the page goes.
  std::vector<WebKitScriptMessageReply*> unanswered_;
};

}  // namespace shell
