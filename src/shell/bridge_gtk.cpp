// The page bridge on WebKit: bridge.js goes into every page the program
// serves; each message the page posts is read once, admitted, and goes to the
// shell's own command or to the program's dispatcher; its answer settles the
// page's promise once.
#include "platform/platform.hpp"
#include "shell/gtk_internal.hpp"
#include "shell/shell_internal.hpp"

namespace shell {

namespace {

// The page's promise gets {ok: true, value} or {ok: false, error} (bridge.js):
// the result's JSON text is read here, once, into the page's own value.
JSCValue* reply_value(JSCContext* context, const commands::Answer& answer) {
  // The caller owns the returned object and must unref it. A failed answer and one whose text does
  // not parse both end up as an error string in payload, so the page gets a reply in every case.
  JSCValue* payload = nullptr;
  if (answer) {
    payload = jsc_value_new_from_json(context, answer->c_str());
    // The failed parse leaves an exception on the page's context; it is cleared so that it does
    // not linger into later calls there.
    if (payload == nullptr) jsc_context_clear_exception(context);
  }
  const bool ok = payload != nullptr;
  if (!ok) {
    const std::string& text = answer ? std::string("the command's answer is not JSON") : answer.error();
    // Passed with its length, so text containing a NUL is not cut short.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    payload = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
  }
  JSCValue* reply = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* flag = jsc_value_new_boolean(context, ok);
  jsc_value_object_set_property(reply, "ok", flag);
  jsc_value_object_set_property(reply, ok ? "value" : "error", payload);
  // The reply object holds its own references to both properties, so the local ones are dropped
  // here.
  g_object_unref(flag);
  g_object_unref(payload);
  return reply;
}

// ---- the shell's own commands that the page calls ---------------------------------

using ShellCommand = void (*)(GtkApp& app, const json::Value& args, PendingReply* pending);

// The page may send any JSON as args, so a non-object, a missing key and a value of another type
// all read as an empty string.
std::string text_arg(const json::Value& args, const char* key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives back absent only when the key is missing; a key that is present with null yields that
// null.
json::Value value_arg(const json::Value& args, const char* key, json::Value absent) {
  return args.is_object() && args.contains(key) ? args.at(key) : absent;
}

// Only hands out an id; the call settles at once and pending is gone when this returns.
void listen(GtkApp& app, const json::Value&, PendingReply* pending) {
  PendingReply::resolve(pending, app.next_listener_id());
}

void unlisten(GtkApp&, const json::Value&, PendingReply* pending) { PendingReply::resolve(pending, nullptr); }

// A missing payload becomes null and is sent as the text "null", so emit still receives valid
// JSON.
void emit_event(GtkApp& app, const json::Value& args, PendingReply* pending) {
  (void)app.emit(text_arg(args, "event"), json::compact(value_arg(args, "payload", nullptr)));
  PendingReply::resolve(pending, nullptr);
}

void version(GtkApp& app, const json::Value&, PendingReply* pending) {
  PendingReply::resolve(pending, app.context().identity.version);
}

void name(GtkApp& app, const json::Value&, PendingReply* pending) {
  PendingReply::resolve(pending, app.context().identity.product_name);
}

void identifier(GtkApp& app, const json::Value&, PendingReply* pending) {
  PendingReply::resolve(pending, app.context().identity.identifier);
}

// The drag needs the pointer's place in root coordinates, which is what GDK returns when asked
// without a window. With no pointer device it starts from 0, 0. Button 1 is the one taken to be
// held.
void start_dragging(GtkApp& app, const json::Value&, PendingReply* pending) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(app.main_window()->gtk_window(), 1, x, y, gtk_get_current_event_time());
  PendingReply::resolve(pending, nullptr);
}

// The state is read from the window itself, so changes made through the window manager count too.
// The call resolves once the change is requested, not when it has happened.
void toggle_maximize(GtkApp& app, const json::Value&, PendingReply* pending) {
  GtkWindow* window = app.main_window()->gtk_window();
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  PendingReply::resolve(pending, nullptr);
}

// The scope check comes before the platform call. Without an "opener" scope every URL is refused,
// and a missing url argument is checked as an empty string like any other.
void open_url(GtkApp& app, const json::Value& args, PendingReply* pending) {
  std::string url = text_arg(args, "url");
  const auto& scopes = app.context().permissions.global_scopes;
  auto scope = scopes.find("opener");
  if (scope == scopes.end() || !url_in_scope(scope->second, url)) {
    return PendingReply::answer(pending, std::unexpected("Not allowed to open url " + url));
  }
  auto opened = platform::open_url(url);
  if (!opened) return PendingReply::answer(pending, std::unexpected(opened.error()));
  PendingReply::resolve(pending, nullptr);
}

// An empty or missing title falls back to the product name.
void message(GtkApp& app, const json::Value& args, PendingReply* pending) {
  std::string title = text_arg(args, "title");
  app.message_box(text_arg(args, "message"), title.empty() ? app.context().identity.product_name : title);
  PendingReply::resolve(pending, nullptr);
}

// Does not settle the call itself: pending is passed on with the request, and the answer is due
// from there. The flag tells opening (false) from saving (true).
void open_dialog(GtkApp& app, const json::Value& args, PendingReply* pending) {
  app.open_dialog(value_arg(args, "options", json::Value::object()), false, pending);
}

void save_dialog(GtkApp& app, const json::Value& args, PendingReply* pending) {
  app.open_dialog(value_arg(args, "options", json::Value::object()), true, pending);
}

struct Entry {
  std::string_view key;  // plug-in "|" command
  ShellCommand run;
};

// The shell commands that have a handler here; every other one the page is
// granted answers "Command {} not found".
constexpr Entry kCommands[] = {
    {"event|listen", listen},
    {"event|unlisten", unlisten},
    {"event|emit", emit_event},
    {"app|version", version},
    {"app|name", name},
    {"app|identifier", identifier},
    {"window|start_dragging", start_dragging},
    {"window|internal_toggle_maximize", toggle_maximize},
    {"opener|open_url", open_url},
    {"dialog|message", message},
    {"dialog|open", open_dialog},
    {"dialog|save", save_dialog},
};

// The key must match exactly, in the "plugin|command" form that on_message builds. Null makes
// on_message answer that the command was not found.
ShellCommand find_shell_command(std::string_view key) {
  for (const auto& e : kCommands)
    if (e.key == key) return e.run;
  return nullptr;
}

}  // namespace

// ---- pending replies -----------------------------------------------------------------

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

// Gives back the two references taken in the constructor, which let the reply and its context
// outlive the signal handler that delivered them.
PendingReply::~PendingReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

// Sends the reply and deletes pending, so each PendingReply must come from new, be answered once
// and not be touched afterwards.
void PendingReply::answer(PendingReply* pending, const commands::Answer& answer) {
  JSCValue* value = reply_value(pending->context_, answer);
  webkit_script_message_reply_return_value(pending->reply_, value);
  g_object_unref(value);
  delete pending;
}

// For callers on any thread: the reply and the JavaScript values are used on the main thread only.
// The answer travels inside the closure, and pending stays alive until that runs.
void PendingReply::answer_later(PendingReply* pending, commands::Answer answer) {
  on_main_thread([pending, answer = std::move(answer)] { PendingReply::answer(pending, answer); });
}

// The value goes out as JSON text and is parsed again in the page's context; nullptr becomes
// "null", which the page sees as {ok: true, value: null}.
void PendingReply::resolve(PendingReply* pending, const json::Value& value) { answer(pending, json::compact(value)); }

// ---- the bridge ----------------------------------------------------------------------

void GtkApp::install_bridge(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Kept in a named string because allow points into it until the user script has been created.
  const std::string local_content(kLocalContent);
  const char* allow[] = {local_content.c_str(), nullptr};
  std::string script = bridge_script(context_.bridge_script, invoke_key_, context_.page_settings_json);
  // The script carries the invoke key, so the allow list limits it to the program's own pages and
  // the top-frame setting keeps it out of embedded frames. Injection at document start puts the
  // bridge in place before the page's own scripts run.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-with-reply-received::moravend",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkApp*>(self)->on_message(value, reply);
                     // The message is claimed here even if its answer comes later, since
                     // PendingReply or unanswered_ holds a reference to the reply.
                     return TRUE;
                   }),
                   this);
  // Registered after the signal is connected, so no message can arrive before there is a handler
  // for it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "moravend", nullptr);

  // A new page: calls that were never to be answered are let go.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // One load reports several stages; only its start marks the end of the old
                     // page.
                     if (event != WEBKIT_LOAD_STARTED) return;
                     auto* app = static_cast<GtkApp*>(self);
                     for (auto* reply : app->unanswered_) webkit_script_message_reply_unref(reply);
                     // The pointers were just released, so leaving them in the list would release
                     // them again at the next load.
                     app->unanswered_.clear();
                   }),
                   this);
  // The page's alert shows a native box and returns at once.
  g_signal_connect(view, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                     // Confirm, prompt and the other dialog kinds are left to WebKit's default
                     // handling.
                     if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
                     auto* app = static_cast<GtkApp*>(self);
                     app->message_box(webkit_script_dialog_get_message(dialog), app->context().identity.product_name);
                     return TRUE;
                   }),
                   this);
}

// Runs each message through parsing, admission and dispatch. It either leaves the reply unanswered
// or makes one PendingReply, which exactly one branch below passes on.
void GtkApp::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(value, 0);
  // Text that could not be produced is read as an empty string, which is not JSON, so the message
  // is dropped like any malformed one.
  auto message = parse_bridge_message(text != nullptr ? text : "");
  g_free(text);
  if (!message || !main_) {
    leave_unanswered(reply);
    return;
  }
  // Admission is judged by the address the view shows now, not by anything the message says of
  // itself. A view without an address counts as an empty one.
  const char* uri = webkit_web_view_get_uri(main_->view());
  Admission admission = admit(context_.permissions, invoke_key_,
                              {message->key, message->name, main_->label(), main_->label(), uri ? uri : ""});
  // Handled before a PendingReply exists: a dropped call gets no answer, not even an error that
  // would tell the sender why.
  if (admission.verdict == Admission::Verdict::dropped) {
    leave_unanswered(reply);
    return;
  }
  // From here on pending has to reach an answer, or it and its references leak.
  auto* pending = new PendingReply(reply, jsc_value_get_context(value));
  switch (admission.verdict) {
    case Admission::Verdict::refused: return PendingReply::answer(pending, std::unexpected(admission.refusal));
    case Admission::Verdict::own_command:
      return own_command(std::move(message->name), std::move(message->args), pending);
    case Admission::Verdict::shell_command: break;
    case Admission::Verdict::dropped: return;  // handled above
  }
  // Plug-in "event" with command "foo" gives "event|foo", which has no handler and is answered as
  // "plugin:event|foo" not found.
  const std::string key = admission.plugin + "|" + admission.command;
  if (ShellCommand command = find_shell_command(key)) return command(*this, message->args, pending);
  PendingReply::answer(pending, std::unexpected(commands::not_found_text("plugin:" + key)));
}

// The program's dispatcher answers through the resolver, from any thread,
// exactly once; a name it does not know is answered here.
void GtkApp::own_command(std::string name, json::Value args, PendingReply* pending) {
  // The name is copied rather than moved because the rejection below still needs it. The resolver
  // holds a bare pointer to pending, which the answer deletes, so a second answer would touch
  // freed memory.
  commands::Invocation invocation{name, std::move(args), &handle_,
                                  commands::Resolver([pending](commands::Answer answer) {
                                    PendingReply::answer_later(pending, std::move(answer));
                                  })};
  // A missing handler and one that returns false are treated alike. A handler must therefore
  // return false only if it has not answered and will not do so later.
  if (!builder_.invoke_handler || !builder_.invoke_handler(invocation)) {
    invocation.resolver.reject(commands::not_found_text(name));
  }
}

// False when there is no main window or its view has no address yet.
bool GtkApp::shows_own_page() const {
  const char* uri = main_ ? webkit_web_view_get_uri(main_->view()) : nullptr;
  return uri != nullptr && is_local_origin(uri);
}

// Releasing a reply settles the page's call, so one from the program's own
// page is held, unanswered, until that page goes. One from any other page is
// let go at once (WebKit settles it with nothing): such a page may send
// without end, and nothing of it is kept.
void GtkApp::leave_unanswered(WebKitScriptMessageReply* reply) {
  // The added reference outlives the signal handler; the load-changed handler gives it back when
  // the next load starts.
  if (shows_own_page()) unanswered_.push_back(webkit_script_message_reply_ref(reply));
}

}  // namespace shell
