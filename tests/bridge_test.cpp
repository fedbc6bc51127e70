// The test bridge as browser tests use it: the real command layer behind a
// loopback port with a token, against the stand-in service.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>

#include <future>
#include <thread>

#include <httplib.h>

#include "process/process.hpp"

#include "support/bridge.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {

using testing_support::Bridge;

// Drives the bridge in both of its forms: as a server taking commands and streaming events over
// HTTP, and as a program that runs one command and exits. The server tests create the fake home
// before the bridge, then check token, origin, reply shape and event text. The event test needs
// two threads, one holding the stream open while the other starts runs until an event is caught.
// The command line test reads the exit code and standard output through a pipe.
TEST(Bridge, CallsNeedTheToken) {
  testing_support::FakeHome home;
  Bridge bridge;
  EXPECT_EQ(bridge.invoke_raw("auth_restore", "{}", "").first, 401);
  // One character too many, so a comparison of the prefix alone would let it pass.
  EXPECT_EQ(bridge.invoke_raw("auth_restore", "{}", bridge.token() + "0").first, 401);
  std::string wrong = bridge.token();
  // Picks a character that differs from the current one, whatever it is, and keeps the length
  // right.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(bridge.invoke_raw("auth_restore", "{}", wrong).first, 401);
  httplib::Client c(bridge.base());
  // The event stream takes its token from the query, as a browser's EventSource cannot set headers
  // of its own.
  EXPECT_EQ(c.Get("/events")->status, 401);
  EXPECT_EQ(c.Get("/events?token=x")->status, 401);
}

TEST(Bridge, AnswersCallsAsOkOrErr) {
  testing_support::FakeHome home;
  testing_support::StandIn service;
  service.sign_up_user("photographer@example.com", "password-123", "写真家");
  Bridge bridge;

  auto signed_in =
      bridge.invoke("auth_sign_in",
                    {{"apiBase", service.base()}, {"email", "photographer@example.com"}, {"password", "password-123"}});
  ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump();
  EXPECT_EQ(signed_in["ok"]["name"], "写真家");
  EXPECT_EQ(signed_in["ok"]["api_base"], service.base());
  // The bridge shares the data folder with this test.
  EXPECT_EQ(bridge.invoke("auth_restore", json::Value::object()), json::Value({{"ok", signed_in["ok"]}}));

  // A missing argument or an unknown command is still a normal reply, with the message under err.
  EXPECT_EQ(bridge.invoke("auth_sign_in", json::Value::object()),
            json::Value({{"err",
                          "invalid args `apiBase` for command `auth_sign_in`: command auth_sign_in "
                          "missing required key apiBase"}}));
  EXPECT_EQ(bridge.invoke("auth_sign_inn", json::Value::object()),
            json::Value({{"err", "Command auth_sign_inn not found"}}));
  // Arguments that are not JSON fail earlier, as an HTTP status and not as an err value.
  EXPECT_EQ(bridge.invoke_raw("auth_restore", "{not json", bridge.token()).first, 400);
}

TEST(Bridge, BrowserPagesOfTheAllowedOriginOnly) {
  testing_support::FakeHome home;
  Bridge bridge({"--allow-origin", "http://127.0.0.1:5555"});
  httplib::Client c(bridge.base());
  // This is the preflight a browser sends before a cross-origin call with a custom header; both
  // the origin and the header name must be granted.
  auto allowed = c.Options("/invoke/auth_restore",
                           {{"Origin", "http://127.0.0.1:5555"}, {"Access-Control-Request-Headers", "x-bridge-token"}});
  // The result is empty when no response came, so it is tested before it is dereferenced.
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5555");
  EXPECT_NE(allowed->get_header_value("Access-Control-Allow-Headers").find("x-bridge-token"), std::string::npos);
  auto other = c.Options("/invoke/auth_restore", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(other);
  // The foreign origin still gets a response; without this header the browser refuses the page's
  // call.
  EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin"));
}

TEST(Bridge, StreamsEventsToTokenHolders) {
  testing_support::FakeHome home;
  testing_support::TempDir dir;
  testing_support::StandIn service;
  std::string token = service.sign_up_user();
  // One small picture, made by the program's own encoder.
  std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
  auto bytes = process::encode_jpeg(8, 8, rgb, 85.0f, std::nullopt).value();
  testing_support::write_file(dir / "shoot" / "a.jpg", std::string(bytes.begin(), bytes.end()));
  Bridge bridge;

  std::promise<std::string> first_event;
  // Get blocks for as long as the stream is open, so it runs beside the thread that starts the
  // runs.
  std::thread listener([&] {
    httplib::Client c(bridge.base());
    c.set_read_timeout(20);
    std::string buffer;
    // A promise may be set once only: sent records that the callback did it, so the fallback below
    // does not throw.
    bool sent = false;
    c.Get("/events?token=" + bridge.token(), [&](const char* data, std::size_t n) {
      buffer.append(data, n);
      // The stream may open in the middle of a run: its first events can be a
      // later stage. The first event of a run that started after it is the one
      // to check.
      for (;;) {
        // A chunk may end inside an event. Such a remainder stays in the buffer until the blank
        // line that closes it arrives with a later chunk.
        auto start = buffer.find("data: ");
        auto end = start == std::string::npos ? start : buffer.find("\n\n", start);
        if (end == std::string::npos) return true;
        std::string event_text = buffer.substr(start + 6, end - start - 6);
        buffer.erase(0, end + 2);
        if (event_text.find(R"("stage":"scanning")") == std::string::npos) continue;
        first_event.set_value(event_text);
        sent = true;
        // Returning false makes the client drop the connection, which ends Get and lets the thread
        // finish.
        return false;
      }
    });
    // Covers a refused or timed-out stream; without a value event.get() would wait forever.
    if (!sent) first_event.set_value("no event");
  });
  auto event = first_event.get_future();
  // The stream is open once the bridge has registered it; calls before that
  // are not seen, so keep calling until an event arrives.
  json::Value opts = {{"folder", (dir / "shoot").string()},
                      {"title", "t"},
                      {"photographer", "p"},
                      {"api_base", service.base()},
                      {"token", token}};
  // Up to 50 runs, each followed by a wait of at most 100 ms; the zero wait in the condition only
  // polls.
  for (int i = 0; i < 50 && event.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    auto r = bridge.invoke("process_project", {{"opts", opts}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    event.wait_for(std::chrono::milliseconds(100));
  }
  listener.join();
  // Compared as text, so the order of the keys counts as well.
  EXPECT_EQ(event.get(),
            R"({"event":"compress://progress","payload":{"stage":"scanning","done":0,"total":0,"current":""}})");
}

struct Run {
  int code;
  std::string out;
};

Run run_call(const std::string& name, const std::string& args) {
  // Fixed test arguments only; single quotes keep the JSON whole for the shell.
  std::string command = std::string("'") + MORAVEND_BRIDGE + "' call " + name + " '" + args + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns a wait status, not the exit code; a child ended by a signal is reported as -1.
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Bridge, OneCallFromTheCommandLine) {
  testing_support::FakeHome home;
  struct Case {
    std::string name, args, out;
    int code;
  };
  // An ok reply exits with 0 and an err reply with 1, both printed on standard output. The
  // sign-out case passes an empty argument string, which is accepted like "{}".
  const std::vector<Case> cases = {
      {"auth_restore", "{}", "{\"ok\":null}\n", 0},
      {"auth_sign_out", "", "{\"ok\":null}\n", 0},
      {"update_restart", "{}", "{\"err\":\"新しいバージョンはまだダウンロードしていません\"}\n", 1},
      {"nope_command", "{}", "{\"err\":\"Command nope_command not found\"}\n", 1},
  };
  for (const auto& c : cases) {
    auto r = run_call(c.name, c.args);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

}  // namespace
