// moravend-bridge: the UI command layer behind a loopback HTTP port, for tests
// that drive the web UI in a browser, and a one-shot caller for scripts.
//
//   moravend-bridge [--host 127.0.0.1] [--port P] [--allow-origin ORIGIN]...
//     prints "listening on HOST:PORT" and "token T", then serves
//       POST /invoke/NAME  (header x-bridge-token: T, body: the arguments as JSON)
//            -> {"ok":<result>} or {"err":"<text>"}
//       GET  /events?token=T -> server-sent events, each data line
//            {"event":NAME,"payload":<payload>}
//   moravend-bridge call NAME 'ARGS'
//     one call in-process: the answer line on standard output, each event as
//     such a line on standard error; exit 0 when resolved, 1 when rejected.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "commands/commands.hpp"

namespace {

// Returns 2 for main to exit with, which keeps a wrong command line apart from the 1 of a rejected
// call.
int usage() {
  std::fputs(
      "usage: moravend-bridge [--host H] [--port P] [--allow-origin ORIGIN]...\n"
      "       moravend-bridge call NAME ARGS\n",
      stderr);
  return 2;
}

// The event name is encoded as a JSON string, but the payload is pasted in as it stands and so
// must already be JSON. Doubled braces are fmt's escape for one: the name a with payload 1 gives
// {"event":"a","payload":1}.
std::string event_line(std::string_view event, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", commands::string_result_to_json(event), payload_json);
}

// A result is already JSON text and is pasted in unchanged, while an error is plain text and has
// to be encoded first.
std::string answer_line(const commands::Answer& answer) {
  if (answer) return fmt::format("{{\"ok\":{}}}", *answer);
  return fmt::format("{{\"err\":{}}}", commands::string_result_to_json(answer.error()));
}

// Empty or blank text counts as an empty object, so a command without arguments can be called with
// no body. Other text must parse, or the parser's error is returned.
commands::Result<json::Value> arguments(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::Value::object();
  return json::parse_value(text);
}

// The arguments are parsed before the app is made, so bad JSON returns 2 without running anything.
// Standard output gets the answer line alone, which lets a script read it without filtering out
// events.
int call_once(std::string_view name, std::string_view args_text) {
  auto args = arguments(args_text);
  if (!args) {
    std::fprintf(stderr, "moravend-bridge: the arguments are not JSON: %s\n", args.error().c_str());
    return 2;
  }
  commands::HeadlessApp app;
  std::mutex err_mutex;
  app.listen([&err_mutex](std::string_view event, std::string_view payload) {
    // Holding the lock over both the write and the flush keeps event lines whole if events arrive
    // from several threads.
    std::lock_guard lock(err_mutex);
    std::string line = event_line(event, payload) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  auto answer = commands::call(name, std::move(*args), app);
  std::string line = answer_line(answer) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return answer ? 0 : 1;
}

std::string random_token() {
  std::random_device device;
  std::string token;
  // Four draws of eight hex digits give 32 characters. The zero padding keeps that length fixed: a
  // draw of 255 adds "000000ff".
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", device());
  return token;
}

// The loop gathers the differences of all characters instead of stopping at the first, so the time
// taken does not tell how much of a guess was right. A wrong length, including a missing token, is
// refused at once.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// The open event streams; every emitted event is queued to each of them.
class Subscribers {
 public:
  // The queue has no lock of its own; it is touched only under the mutex of Subscribers.
  struct Stream {
    std::deque<std::string> lines;
  };

  // A stream receives events published from here on, not earlier ones. The shared pointer keeps it
  // alive for a reader even after close has taken it off the list.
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
    // All streams wait on one condition variable, so every waiter is woken and each looks at its
    // own queue.
    ready_.notify_all();
  }

  // The next queued line, or none after the wait.
  std::optional<std::string> next(const std::shared_ptr<Stream>& s, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The mutex is released during the wait, so publish can add lines meanwhile. The condition
    // guards against false wake-ups, and an empty queue afterwards means the time ran out.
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

// The app and the subscribers are declared before the server, so they outlive the handlers that
// refer to them. The token is new at each start.
int serve(const std::string& host, int port, const std::vector<std::string>& origins) {
  const std::string token = random_token();
  commands::HeadlessApp app;
  Subscribers subscribers;
  app.listen([&subscribers](std::string_view event, std::string_view payload) {
    subscribers.publish(event_line(event, payload));
  });

  httplib::Server server;
  // Event streams hold a thread each; calls must never queue behind them.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };

  // This refuses no request; it adds the headers that let a browser show the answer to a page from
  // a listed origin. The match is exact, and Vary keeps a cache from giving one origin's answer to
  // another.
  auto allow = [&origins](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Origin")) return false;
    std::string origin = req.get_header_value("Origin");
    for (const auto& o : origins) {
      if (o == origin) {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
        return true;
      }
    }
    return false;
  };

  // Browsers send this preflight without the token before a call that carries x-bridge-token, so
  // none is asked for. An unlisted origin gets 204 too, but without the headers the browser does
  // not send the real call.
  server.Options(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (allow(req, res)) {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "content-type, x-bridge-token");
      res.set_header("Access-Control-Max-Age", "600");
    }
    res.status = 204;
  });

  server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    // Set before the checks, so that a listed page can also read the 401 and 400 answers. A
    // command that is rejected keeps the default status 200 and reports through "err".
    allow(req, res);
    if (!same_token(req.get_header_value("x-bridge-token"), token)) {
      res.status = 401;
      res.set_content(R"({"err":"bridge token required"})", "application/json");
      return;
    }
    auto args = arguments(req.body);
    if (!args) {
      res.status = 400;
      res.set_content(answer_line(std::unexpected("the arguments are not JSON: " + args.error())), "application/json");
      return;
    }
    auto answer = commands::call(req.matches[1].str(), std::move(*args), app);
    res.set_content(answer_line(answer), "application/json");
  });

  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    allow(req, res);
    // The token comes in the address because a browser's EventSource cannot set headers of its
    // own.
    if (!same_token(req.get_param_value("token"), token)) {
      res.status = 401;
      res.set_content(R"({"err":"bridge token required"})", "application/json");
      return;
    }
    auto stream = subscribers.open();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&subscribers, stream](std::size_t, httplib::DataSink& sink) {
          // After half a second without an event a bare ":" comment is sent, which clients ignore.
          // The regular writes let the server notice a client that has gone; returning false then
          // ends the stream, and the last callback closes it.
          auto line = subscribers.next(stream, std::chrono::milliseconds(500));
          if (!sink.is_writable()) return false;
          std::string chunk = line ? "data: " + *line + "\n\n" : std::string(":\n\n");
          return sink.write(chunk.data(), chunk.size());
        },
        [&subscribers, stream](bool) { subscribers.close(stream); });
  });

  // Port 0 asks the system for a free port, and bound holds the one it chose; a fixed port that
  // cannot be bound gives -1.
  int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "moravend-bridge: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::printf("listening on %s:%d\ntoken %s\n", host.c_str(), bound, token.c_str());
  // A starting program waits for these lines to learn the port and token. Output to a pipe is
  // buffered and the next call blocks, so without the flush it would wait in vain.
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::string_view(argv[1]) == "call") {
      if (argc != 4) return usage();
      return call_once(argv[2], argv[3]);
    }
    std::string host = "127.0.0.1";
    int port = 8788;
    std::vector<std::string> origins;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      // Options come as name and value pairs, so a name at the end without a value is a usage
      // error. A repeated host or port replaces the earlier one, while origins add up.
      if (i + 1 >= argc) return usage();
      std::string value = argv[++i];
      if (arg == "--host")
        host = value;
      else if (arg == "--port")
        port = std::atoi(value.c_str());
      else if (arg == "--allow-origin")
        origins.push_back(value);
      else
        return usage();
    }
    return serve(host, port, origins);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "moravend-bridge: %s\n", e.what());
    return 1;
  }
}
