// The web UI's test bridge as browser tests use it: the desktop program's
// embedded page and its real command layer behind one loopback origin, with a
// token, against the stand-in service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

#include <httplib.h>

#include "lib/lib.hpp"
#include "process/process.hpp"

#include "support/bridge.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {

using testing_support::Bridge;

// A body that does not parse becomes a JSON string holding its text. It equals none of the objects
// the tests compare with, so the failed check prints what the bridge really sent.
json::Value parsed(const std::string& body) {
  auto v = json::parse_value(body);
  return v ? *v : json::Value("not JSON: " + body);
}

// The pages are compared byte for byte with the files in dist/ of the source tree, and "/" must
// give the same bytes as index.html. FakeHome is declared before the Bridge so that the XDG
// variables already point into the temp folder when the bridge starts, and still do while it ends.
TEST(UiBridge, ServesTheDesktopProgramsEmbeddedPage) {
  testing_support::FakeHome home;
  Bridge bridge;
  httplib::Client c(bridge.base());
  for (const char* file : {"index.html", "main.js", "style.css"}) {
    const std::string want = testing_support::read_file(std::filesystem::path(MORAVEND_SOURCE_DIR) / "dist" / file);
    auto r = c.Get(std::string("/") + file);
    ASSERT_TRUE(r) << file;
    EXPECT_EQ(r->status, 200) << file;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files; the message
    // names the file instead.
    EXPECT_TRUE(r->body == want) << file << " differs from the one in dist/";
  }
  auto root = c.Get("/");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->body == testing_support::read_file(std::filesystem::path(MORAVEND_SOURCE_DIR) / "dist/index.html"));
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(c.Get("/_bridge/nope")->status, 404);
}

// The Host header must be the bridge's address with its port, or the answer is 421. An Origin
// header may be absent, but one that is present must be the bridge's own, or the answer is 403.
// The rows change one of the two headers at a time, so each status has a single cause.
TEST(UiBridge, AnswersOnlyItsOwnAddressAndItsOwnPages) {
  testing_support::FakeHome home;
  Bridge bridge;
  const std::string own = "127.0.0.1:" + std::to_string(bridge.port());
  struct Case {
    std::string path, host, origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"/", own, "", 200},
      {"/_bridge/config", own, "", 200},
      {"/_bridge/config", own, "http://" + own, 200},
      // A name that resolves to the bridge is still another site (DNS rebinding).
      {"/", "attacker.example:" + std::to_string(bridge.port()), "", 421},
      {"/_bridge/config", "attacker.example:" + std::to_string(bridge.port()), "", 421},
      {"/_bridge/config", "localhost:" + std::to_string(bridge.port()), "", 421},
      {"/_bridge/config", "127.0.0.1", "", 421},
      {"/_bridge/config", own, "http://attacker.example", 403},
      {"/_bridge/config", own, "null", 403},
      {"/_bridge/config", own, "http://127.0.0.1:1", 403},
  };
  httplib::Client c(bridge.base());
  for (const auto& t : cases) {
    httplib::Headers headers = {{"Host", t.host}};
    // An empty origin in the table means that no Origin header is sent at all, which is not the
    // same as sending an empty one.
    if (!t.origin.empty()) headers.emplace("Origin", t.origin);
    auto r = c.Get(t.path, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, t.status) << t.path << " Host " << t.host << " Origin " << t.origin;
    if (t.status == 200 && t.path == "/_bridge/config") {
      EXPECT_EQ(parsed(r->body)["token"], bridge.token());
    }
    // The configuration answer carries the token, so a refusal must not repeat it: a foreign page
    // able to read the 421 or 403 body would otherwise gain every call that the token opens.
    if (t.status != 200) {
      EXPECT_EQ(r->body.find(bridge.token()), std::string::npos);
    }
  }
}

// The configuration is fetched with an empty token because this is where the page learns the
// token. The first bridge must pass on the API address and version from its command line; the
// second, started without options, must fall back to the values built into the tests.
TEST(UiBridge, GivesThePageItsConfiguration) {
  testing_support::FakeHome home;
  Bridge bridge({"--api", "http://127.0.0.1:9", "--version", "1.2.3"});
  auto [status, body] = bridge.get("/_bridge/config", "");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(parsed(body), json::Value({{"token", bridge.token()},
                                       {"version", "1.2.3"},
                                       {"settings",
                                        *json::parse_value(lib::page_settings("http://127.0.0.1:9"))}}));
  Bridge plain;
  auto config = parsed(plain.get("/_bridge/config", "").second);
  EXPECT_EQ(config["version"], MORAVEND_VERSION);
  EXPECT_EQ(config["settings"], *json::parse_value(lib::page_settings(MORAVEND_API_BASE)));
  // Both bridges are alive here and share one home folder, so equal tokens would mean the token is
  // fixed or stored instead of made afresh for each bridge.
  EXPECT_NE(config["token"], bridge.token());
}

// A bridge whose page has signed in to the stand-in through it.
class SignedInBridge : public testing::Test {
 protected:
  // The account has to exist at the service before the page can sign in to it. The whole answer is
  // kept, so tests read the user under "ok"; a failed sign-in is fatal here, and GoogleTest then
  // skips the test body.
  void SetUp() override {
    service.sign_up_user("photographer@example.com", "password-123", "写真家");
    signed_in = bridge.invoke(
        "auth_sign_in",
        {{"apiBase", service.base()}, {"email", "photographer@example.com"}, {"password", "password-123"}});
    ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump();
  }

  // Members are built in this order and destroyed in reverse: the home folder is in place before
  // the bridge starts, and the bridge ends before the service and the folder go away.
  testing_support::FakeHome home;
  testing_support::StandIn service;
  Bridge bridge;
  json::Value signed_in;
};

// Each token-guarded address is tried with four wrong tokens, and the state is checked afterwards,
// because a status of 401 alone would not show that the sign-out, the queued answer or the alert
// had no effect.
TEST_F(SignedInBridge, NothingRunsWithoutTheToken) {
  std::string wrong = bridge.token();
  // The first character always changes while the length stays: "3f..." becomes "af...", and
  // "af..." becomes "bf...". A comparison of lengths alone would let this one through.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string sign_out = R"({"name":"auth_sign_out","args":{}})";
  // Besides the empty and the altered token, one is a character too long and one lacks its first
  // character, which catches a check that looks for the token inside the given text or the other
  // way round.
  for (const std::string& token : {std::string(), wrong, bridge.token() + "0", bridge.token().substr(1)}) {
    EXPECT_EQ(bridge.post("/_bridge/invoke", sign_out, token).first, 401) << token;
    EXPECT_EQ(bridge.post("/_bridge/dialogs", R"({"answers":["/x"]})", token).first, 401) << token;
    EXPECT_EQ(bridge.post("/_bridge/dialog", R"({"kind":"open","opts":{}})", token).first, 401) << token;
    EXPECT_EQ(bridge.get("/_bridge/dialogs", token).first, 401) << token;
    EXPECT_EQ(bridge.post("/_bridge/alert", R"({"text":"x"})", token).first, 401) << token;
    EXPECT_EQ(bridge.get("/_bridge/alerts", token).first, 401) << token;
    EXPECT_EQ(bridge.get("/_bridge/events?token=" + token, "").first, 401) << token;
  }
  // The right token from another site's page is refused as well.
  httplib::Client c(bridge.base());
  auto foreign = c.Post("/_bridge/invoke", {{"x-bridge-token", bridge.token()}, {"Origin", "http://attacker.example"}},
                        sign_out, "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  // Still signed in, and nothing was queued or logged.
  EXPECT_EQ(bridge.invoke("auth_restore", json::Value::object()), json::Value({{"ok", signed_in["ok"]}}));
  EXPECT_EQ(parsed(bridge.get("/_bridge/dialogs", bridge.token()).second),
            json::Value({{"calls", json::Value::array()}, {"queued", 0}}));
  EXPECT_EQ(parsed(bridge.get("/_bridge/alerts", bridge.token()).second),
            json::Value({{"alerts", json::Value::array()}}));
}

TEST_F(SignedInBridge, AnswersCallsAsOkOrErr) {
  EXPECT_EQ(signed_in["ok"]["name"], "写真家");
  EXPECT_EQ(signed_in["ok"]["api_base"], service.base());
  // The bridge shares the data folder with this test.
  EXPECT_EQ(bridge.invoke("auth_restore", json::Value::object()), json::Value({{"ok", signed_in["ok"]}}));

  // A command that fails still gives an answer, with its text under "err". A missing argument is
  // reported with the argument's name, an unknown command with the command's name, and a restart
  // with no update downloaded with the text for the user.
  EXPECT_EQ(bridge.invoke("auth_sign_in", json::Value::object()),
            json::Value({{"err",
                          "invalid args `apiBase` for command `auth_sign_in`: command auth_sign_in "
                          "missing required key apiBase"}}));
  EXPECT_EQ(bridge.invoke("nope", json::Value::object()), json::Value({{"err", "Command nope not found"}}));
  EXPECT_EQ(bridge.invoke("update_restart", json::Value::object()),
            json::Value({{"err", "新しいバージョンはまだダウンロードしていません"}}));
  // Arguments left out are an empty object, as the page's bridge sends them.
  auto [status, body] = bridge.post("/_bridge/invoke", R"({"name":"auth_restore"})", bridge.token());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(parsed(body), json::Value({{"ok", signed_in["ok"]}}));
  // These bodies name no command to run: broken JSON, an array, an object without a name, and a
  // name that is a number. They get status 400, unlike the unknown but well-formed name "nope"
  // above, which gets an "err" answer.
  for (const char* bad : {"{not json", "[]", R"({"args":{}})", R"({"name":7})"}) {
    EXPECT_EQ(bridge.post("/_bridge/invoke", bad, bridge.token()).first, 400) << bad;
  }
}

// Answers from separate posts join one queue, and each dialog takes the one at its front. Every
// accepted dialog request is also logged with its options, so a browser test can check afterwards
// what the page asked for.
TEST(UiBridge, DialogsTakeTheQueuedAnswersInOrderAndAlertsAreKept) {
  testing_support::FakeHome home;
  Bridge bridge;
  const auto& token = bridge.token();
  ASSERT_EQ(bridge.post("/_bridge/dialogs", R"({"answers":["/photos/夏"]})", token).first, 200);
  ASSERT_EQ(bridge.post("/_bridge/dialogs", R"({"answers":["/out/qr.png"]})", token).first, 200);
  struct Case {
    std::string request;
    json::Value answer;
  };
  // Open and save dialogs draw on the same queue: the open request gets the first answer, the save
  // request the second, and the third finds the queue empty and gets null.
  const std::vector<Case> cases = {
      {R"({"kind":"open","opts":{"directory":true,"title":"撮影フォルダを選択"}})", "/photos/夏"},
      {R"({"kind":"save","opts":{"defaultPath":"a_QR.png"}})", "/out/qr.png"},
      {R"({"kind":"open","opts":{"directory":true}})", nullptr},  // none left: cancelled
  };
  for (const auto& t : cases) {
    auto [status, body] = bridge.post("/_bridge/dialog", t.request, token);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(parsed(body), json::Value({{"ok", t.answer}})) << t.request;
  }
  EXPECT_EQ(bridge.post("/_bridge/dialog", R"({"kind":"print"})", token).first, 400);
  EXPECT_EQ(bridge.post("/_bridge/dialogs", R"({"answers":"/x"})", token).first, 400);
  // The log holds the three accepted requests in order. The refused "print" request left no entry,
  // and the refused answers, a string where an array is needed, left nothing queued.
  EXPECT_EQ(parsed(bridge.get("/_bridge/dialogs", token).second),
            json::Value({{"calls",
                          {{{"kind", "open"}, {"opts", {{"directory", true}, {"title", "撮影フォルダを選択"}}}},
                           {{"kind", "save"}, {"opts", {{"defaultPath", "a_QR.png"}}}},
                           {{"kind", "open"}, {"opts", {{"directory", true}}}}}},
                         {"queued", 0}}));

  ASSERT_EQ(bridge.post("/_bridge/alert", R"({"text":"送れませんでした\n<b>x</b>"})", token).first, 200);
  ASSERT_EQ(bridge.post("/_bridge/alert", R"({"text":""})", token).first, 200);
  // The alerts come back in order with the markup untouched, and the empty text counts as an alert
  // too. In the request the line break is the JSON escape \n, while here it is a real newline.
  EXPECT_EQ(parsed(bridge.get("/_bridge/alerts", token).second),
            json::Value({{"alerts", {"送れませんでした\n<b>x</b>", ""}}}));
}

// A path argument holding a NUL byte would reach the system cut short at the
// NUL: a folder walk would re-enter the shortened root below every subfolder,
// and a file would be read, written or opened under its shortened name. Every
// such argument is refused before the command touches a file, the service or
// a program.
TEST(UiBridge, PathArgumentsHoldingANulByteAreRefusedBeforeAnyWork) {
  testing_support::FakeHome home;
  testing_support::TempDir dir;
  testing_support::StandIn service;
  const std::string token = service.sign_up_user();
  std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
  auto jpeg = process::encode_jpeg(8, 8, rgb, 85.0f, std::nullopt).value();
  // These files sit at the places the shortened paths would name, such as shoot and B.jpg. A
  // command that dropped the rest after the NUL would find something real to work on, so the
  // refusal cannot be mistaken for a missing file.
  for (const char* photo : {"shoot/a.jpg", "shoot/sub/b.jpg", "B.jpg"}) {
    testing_support::write_file(dir / photo, std::string(jpeg.begin(), jpeg.end()));
  }
  std::filesystem::create_directories(dir / "fin");
  // Whatever the bridge would show in a file manager is noted here instead.
  testing_support::write_file(dir / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/opened\"\n");
  ::chmod((dir / "bin" / "xdg-open").c_str(), 0755);
  testing_support::ScopedEnv env;
  env.set("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  // Taken once the photos, fin and bin exist, so a trunc.png or out folder made by a command would
  // show up as a new name.
  const auto before = testing_support::names_in(dir.path());
  Bridge bridge;
  // Signing up has already reached the service; clearing the log here lets the last check demand
  // that it is empty.
  service.clear_requests();

  // The NUL is added as a character and the length is kept by std::string, so "/t/shoot" and "x"
  // give ten characters with the NUL ninth. A plain C string would end at the NUL and lose the
  // part under test.
  const auto cut = [](const std::filesystem::path& p, std::string_view rest) {
    return p.string() + '\0' + std::string(rest);
  };
  const std::string shoot = cut(dir / "shoot", "x");
  const json::Value project = {{"apiBase", service.base()}, {"token", token}, {"projectId", "p1"}};
  const auto with = [&](json::Value args) {
    json::Value all = project;
    all.update(args);
    return all;
  };
  const json::Value manifest = R"({"schema":"selects.selection/v1","project_id":"p1","photos":[]})";
  struct Case {
    std::string command;
    json::Value args;
    std::string key, cause;
  };
  const std::string nul = "NUL文字を含むパスは使えません";
  // The key is the top-level argument at fault. For a path nested in opts the key is "opts" and
  // the cause starts with the inner field, as in "invalid args `opts` for command
  // `process_project`: folder: ..." followed by the NUL text.
  const std::vector<Case> cases = {
      {"scan_folder", {{"folder", shoot}}, "folder", nul},
      {"guess_shot_on", {{"folder", shoot}}, "folder", nul},
      {"process_project",
       {{"opts",
         {{"folder", shoot}, {"title", "t"}, {"photographer", "p"}, {"api_base", service.base()}, {"token", token}}}},
       "opts",
       "folder: " + nul},
      {"local_thumb", {{"path", cut(dir / "B.jpg", "junk")}}, "path", nul},
      {"save_qr_png", {{"url", "https://moravend.example/s/x"}, {"path", cut(dir / "trunc.png", ".txt")}}, "path", nul},
      {"folder_plan", with({{"title", "t"}, {"folder", shoot}, {"refresh", true}}), "folder", nul},
      {"folder_open", {{"projectId", "p1"}, {"folder", cut(dir / "fin", "junk")}}, "folder", nul},
      {"deliver_project", with({{"folder", shoot}}), "folder", nul},
      {"export_approved", with({{"originalsFolder", shoot}}), "originalsFolder", nul},
      {"export_approved", with({{"originalsFolder", (dir / "shoot").string()}, {"destFolder", cut(dir / "out", "x")}}),
       "destFolder", nul},
      {"import_selection",
       with({{"manifestJson", manifest}, {"opts", {{"originals_folder", shoot}, {"prefer_raw", true}}}}), "opts",
       "originals_folder: " + nul},
      {"import_selection",
       with({{"manifestJson", manifest},
             {"opts",
              {{"originals_folder", (dir / "shoot").string()},
               {"dest_folder", cut(dir / "out", "x")},
               {"prefer_raw", true}}}}),
       "opts", "dest_folder: " + nul},
      {"lightroom_classic_send", with({{"sourceFolder", shoot}}), "sourceFolder", nul},
      {"lightroom_classic_plan", with({{"title", "t"}, {"sourceFolder", shoot}}), "sourceFolder", nul},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge.invoke(c.command, c.args),
              json::Value({{"err", "invalid args `" + c.key + "` for command `" + c.command + "`: " + c.cause}}))
        << c.command << " " << c.key;
  }
  // Nothing was written, opened or asked of the service.
  EXPECT_EQ(testing_support::names_in(dir.path()), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "opened"));
  EXPECT_EQ(service.requests(), json::Value::array());
}

// One thread reads the event stream while the test thread runs a project over and over; a promise
// hands the first "scanning" event back for comparison.
TEST(UiBridge, StreamsEventsToTokenHolders) {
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
  std::thread listener([&] {
    httplib::Client c(bridge.base());
    c.set_read_timeout(20);
    std::string buffer;
    bool sent = false;
    c.Get("/_bridge/events?token=" + bridge.token(), [&](const char* data, std::size_t n) {
      buffer.append(data, n);
      // The stream may open in the middle of a run: its first events can be a
      // later stage. The first event of a run that started after it is the one
      // to check.
      for (;;) {
        // Chunks need not match events, so text gathers in the buffer until a blank line closes an
        // event. With ":\n\ndata: X\n\n", start is 3 and end is 10, the text is the one character
        // at 9, and 12 characters are erased. Returning true asks for more data.
        auto start = buffer.find("data: ");
        auto end = start == std::string::npos ? start : buffer.find("\n\n", start);
        if (end == std::string::npos) return true;
        std::string event_text = buffer.substr(start + 6, end - start - 6);
        buffer.erase(0, end + 2);
        if (event_text.find(R"("stage":"scanning")") == std::string::npos) continue;
        first_event.set_value(event_text);
        sent = true;
        // Returning false makes the client drop the connection, which ends the otherwise
        // open-ended Get and lets the thread finish.
        return false;
      }
    });
    // The promise must be set exactly once. If the stream ended without a matching event, this
    // value turns a wait without end into a plain mismatch.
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
  // At most 50 runs are made, each followed by a wait of up to 100 ms. The checks inside do not
  // return early, because leaving with the listener still joinable would end the whole test
  // program.
  for (int i = 0; i < 50 && event.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    auto r = bridge.invoke("process_project", {{"opts", opts}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    event.wait_for(std::chrono::milliseconds(100));
  }
  listener.join();
  EXPECT_EQ(event.get(),
            R"({"event":"compress://progress","payload":{"stage":"scanning","done":0,"total":0,"current":""}})");
}

}  // namespace
