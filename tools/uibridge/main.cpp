// moravend-uibridge: the web UI in an ordinary browser, for tests. It serves
// the desktop program's embedded web files and, beside them under /_bridge/,
// what the desktop window gives the page: the real command dispatcher, events,
// dialogs (answered from a queue the test fills) and alerts (logged). The page
// and the bridge share one origin, so there is no cross-origin access at all.
//
//   moravend-uibridge [--host 127.0.0.1] [--port P] [--api BASE] [--version V]
//     (--api: the API base the page starts with; the web base and the terms
//     and privacy pages follow it unless the build set them apart)
//     prints "listening on HOST:PORT" and "token T", then serves
//       GET  /...                 the embedded web files, as the desktop window does
//       GET  /_bridge/config      {token, version, settings} (no token needed)
//       POST /_bridge/invoke      {name, args} -> {"ok":<result>} or {"err":"<text>"}
//       GET  /_bridge/events?token=T   server-sent events, each data line
//                                 {"event":NAME,"payload":<payload>}
//       POST /_bridge/dialogs     {answers:[...]}: queued for the page's next dialogs
//       GET  /_bridge/dialogs     {calls:[{kind, opts}], queued:n}
//       POST /_bridge/dialog      {kind, opts}: the page's dialog, answered from the queue
//       POST /_bridge/alert       {text}: logged on standard error as "alert: TEXT"
//       GET  /_bridge/alerts      {alerts:[...]}
//     Every /_bridge/ route but config wants the token (header x-bridge-token,
//     or the token parameter for the event stream).
//
// Whatever the browser is made to load, a request reaches nothing unless its
// Host is the bridge's own address (a name that merely resolves to loopback
// does not count), and a /_bridge/ request carrying an Origin must come from
// the bridge's own pages.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "commands/commands.hpp"
#include "embed/embedded.hpp"
#include "exclusive_port.hpp"
#include "json/json.hpp"
#include "lib/lib.hpp"
#include "shell/shell.hpp"

namespace {

constexpr std::string_view kJson = "application/json";

int usage() {
  std::fputs("usage: moravend-uibridge [--host H] [--port P] [--api BASE] [--version V]\n", stderr);
  return 2;
}

std::string event_line(std::string_view event, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", commands::string_result_to_json(event), payload_json);
}

std::string error_reply(std::string_view text) {
  return fmt::format("{{\"err\":{}}}", commands::string_result_to_json(text));
}

bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// One line on standard error whatever the text holds.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// The open event streams; every emitted event is queued to each of them.
class Subscribers {
 public:
  struct Stream {
    std::deque<std::string> lines;
  };

  std::shared_ptr<Stream> open() {
    std::lock_guard lock(mutex_);
    auto s = std::make_shared<Stream>();
    streams_.push_back(s);
    return s;
  }

  void close(const std::shared_ptr<Stream>& s) {
    std::lock_guard lock(mutex_);
    streams_.remove(s);
  }

  void publish(const std::string& line) {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) s->lines.push_back(line);
    ready_.notify_all();
  }

  // The next queued line, or none after the wait.
  std::optional<std::string> next(const std::shared_ptr<Stream>& s, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return !s->lines.empty(); });
    if (s->lines.empty()) return std::nullopt;
    std::string line = std::move(s->lines.front());
    s->lines.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::list<std::shared_ptr<Stream>> streams_;
};

// What the desktop window's native dialogs and message boxes would have shown:
// dialogs answered from the test's queue, every call and alert kept.
class Desk {
 public:
  void queue(const json::Value& answers) {
    std::lock_guard lock(mutex_);
    for (const auto& a : answers) answers_.push_back(a);
  }

  json::Value dialog(std::string kind, json::Value opts) {
    std::lock_guard lock(mutex_);
    calls_.push_back({{"kind", std::move(kind)}, {"opts", std::move(opts)}});
    if (answers_.empty()) return nullptr;
    json::Value answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  json::Value dialogs() {
    std::lock_guard lock(mutex_);
    return {{"calls", calls_}, {"queued", answers_.size()}};
  }

  void alert(std::string text) {
    std::string line = "alert: " + one_line(text) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    alerts_.push_back(std::move(text));
  }

  json::Value alerts() {
    std::lock_guard lock(mutex_);
    return {{"alerts", alerts_}};
  }

 private:
  std::mutex mutex_;
  std::deque<json::Value> answers_;
  json::Value calls_ = json::Value::array();
  json::Value alerts_ = json::Value::array();
};

// Runs one command through the program's own dispatcher, as the desktop shell
// does: one call at a time into the handler (the shell's main thread), the
// answer waited for here. The reply is {"ok":<json>} or {"err":"text"}.
class Dispatcher {
 public:
  explicit Dispatcher(commands::App& app) : app_(app) {}

  std::string invoke(const std::string& name, json::Value args) {
    auto reply = std::make_shared<std::promise<commands::Answer>>();
    auto settled = reply->get_future();
    commands::Invocation invocation{name, std::move(args), &app_, commands::Resolver([reply](commands::Answer a) {
                                      reply->set_value(std::move(a));
                                    })};
    bool handled = false;
    {
      std::lock_guard lock(handler_);
      handled = lib::invoke_handler(invocation);
    }
    if (!handled) invocation.resolver.reject(commands::not_found_text(name));
    commands::Answer answer = settled.get();
    return answer ? fmt::format("{{\"ok\":{}}}", *answer) : error_reply(answer.error());
  }

 private:
  commands::App& app_;
  std::mutex handler_;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::optional<std::string> api;
  std::optional<std::string> version;
};

// The page's JSON body as an object, or none.
std::optional<json::Value> body_object(const httplib::Request& req) {
  auto v = json::parse_value(req.body);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

int serve(const Options& options) {
  auto context = lib::build_context(embed_tables::web(), embed_tables::program());
  if (!context) {
    std::fprintf(stderr, "moravend-uibridge: %s\n", context.error().c_str());
    return 1;
  }
  // Given an API base, the page's other addresses follow it as they follow
  // the build's own in the desktop program.
  auto settings = json::parse_value(options.api ? lib::page_settings(*options.api) : context->page_settings_json);
  if (!settings || !settings->is_object()) {
    std::fprintf(stderr, "moravend-uibridge: the build's page settings are not a JSON object\n");
    return 1;
  }
  const std::string version = options.version.value_or(context->identity.version);
  const std::string token = shell::new_invoke_key();

  commands::HeadlessApp app;
  Subscribers subscribers;
  app.listen([&subscribers](std::string_view event, std::string_view payload) {
    subscribers.publish(event_line(event, payload));
  });
  Dispatcher dispatcher(app);
  Desk desk;

  httplib::Server server;
  standin::take_port_alone(server);
  // Event streams hold a thread each; calls must never queue behind them.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };

  std::string own_host;  // "127.0.0.1:PORT" once bound
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != own_host) {
      res.status = 421;
      res.set_content(error_reply("this bridge answers only for " + own_host), std::string(kJson));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/_bridge/") && req.has_header("Origin") &&
        req.get_header_value("Origin") != "http://" + own_host) {
      res.status = 403;
      res.set_content(error_reply("only the bridge's own pages may call it"), std::string(kJson));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The token comes in the x-bridge-token header, or as the token parameter
  // of the event stream, which the browser opens without headers of its own.
  auto authorised = [&token](const httplib::Request& req, httplib::Response& res) {
    const std::string given =
        req.path == "/_bridge/events" ? req.get_param_value("token") : req.get_header_value("x-bridge-token");
    if (same_token(given, token)) return true;
    res.status = 401;
    res.set_content(error_reply("bridge token required"), std::string(kJson));
    return false;
  };
  auto bad_request = [](httplib::Response& res, std::string_view text) {
    res.status = 400;
    res.set_content(error_reply(text), std::string(kJson));
  };

  server.Get("/_bridge/config", [&](const httplib::Request&, httplib::Response& res) {
    json::Value config = {{"token", token}, {"version", version}, {"settings", *settings}};
    res.set_header("Cache-Control", "no-store");
    res.set_content(json::compact(config), std::string(kJson));
  });

  server.Post("/_bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto body = body_object(req);
    if (!body || !(*body)["name"].is_string()) return bad_request(res, "the body is not {name, args}");
    json::Value args = body->contains("args") && !(*body)["args"].is_null() ? (*body)["args"] : json::Value::object();
    res.set_content(dispatcher.invoke((*body)["name"].get<std::string>(), std::move(args)), std::string(kJson));
  });

  server.Get("/_bridge/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto stream = subscribers.open();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&subscribers, stream](std::size_t, httplib::DataSink& sink) {
          auto line = subscribers.next(stream, std::chrono::milliseconds(500));
          if (!sink.is_writable()) return false;
          std::string chunk = line ? "data: " + *line + "\n\n" : std::string(":\n\n");
          return sink.write(chunk.data(), chunk.size());
        },
        [&subscribers, stream](bool) { subscribers.close(stream); });
  });

  server.Post("/_bridge/dialogs", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto body = body_object(req);
    if (!body || !(*body)["answers"].is_array()) return bad_request(res, "the body is not {answers: [...]}");
    desk.queue((*body)["answers"]);
    res.set_content(json::compact(desk.dialogs()), std::string(kJson));
  });
  server.Get("/_bridge/dialogs", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    res.set_content(json::compact(desk.dialogs()), std::string(kJson));
  });
  server.Post("/_bridge/dialog", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto body = body_object(req);
    if (!body || !(*body)["kind"].is_string()) return bad_request(res, "the body is not {kind, opts}");
    std::string kind = (*body)["kind"].get<std::string>();
    if (kind != "open" && kind != "save") return bad_request(res, "a dialog is open or save");
    json::Value opts = body->contains("opts") ? (*body)["opts"] : json::Value::object();
    json::Value answer = {{"ok", desk.dialog(std::move(kind), std::move(opts))}};
    res.set_content(json::compact(answer), std::string(kJson));
  });

  server.Post("/_bridge/alert", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    auto body = body_object(req);
    if (!body || !(*body)["text"].is_string()) return bad_request(res, "the body is not {text}");
    desk.alert((*body)["text"].get<std::string>());
    res.set_content(R"({"ok":null})", std::string(kJson));
  });
  server.Get("/_bridge/alerts", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    res.set_content(json::compact(desk.alerts()), std::string(kJson));
  });

  // Everything else is the web UI, from the table the desktop program carries.
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/_bridge/")) {
      res.status = 404;
      res.set_content(error_reply("no such bridge route"), std::string(kJson));
      return;
    }
    // The path as the request carried it, still percent-encoded, as the asset server takes it.
    std::string_view target = req.target;
    target = target.substr(0, target.find('?'));
    auto asset = shell::serve(embed_tables::web(), target);
    if (!asset) {
      res.status = 404;
      res.set_content(asset.error(), "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(asset->bytes), asset->content_type);
  });

  int bound = options.port == 0 ? server.bind_to_any_port(options.host)
                                 : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "moravend-uibridge: cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  own_host = fmt::format("{}:{}", options.host, bound);
  std::printf("listening on %s\ntoken %s\n", own_host.c_str(), token.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (i + 1 >= argc) return usage();
      std::string value = argv[++i];
      if (arg == "--host") {
        options.host = value;
      } else if (arg == "--port") {
        char* end = nullptr;
        long port = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) return usage();
        options.port = static_cast<int>(port);
      } else if (arg == "--api") {
        options.api = value;
      } else if (arg == "--version") {
        options.version = value;
      } else {
        return usage();
      }
    }
    return serve(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "moravend-uibridge: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "moravend-uibridge: unknown failure\n");
    return 1;
  }
}
