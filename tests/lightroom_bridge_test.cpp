// moravend-cli lightroom-classic against the stand-in service and the
// stand-in Lightroom Classic running the real plug-in: the selection reaches
// the catalogue as stars, captions and a collection.
#include <gtest/gtest.h>

#include <sstream>

#include "api/api.hpp"
#include "cli/cli.hpp"
#include "lightroom_classic/lightroom_classic.hpp"
#include "lightroom_for_test.hpp"
#include "support/standin.hpp"

namespace {

using namespace testing_support;
using testing_support::read_file;
using testing_support::StandIn;
using testing_support::write_file;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the command in this process, so the session that a login saves can be read back by the test
// through api::load_session. Output and errors go to separate streams, which lets a test demand
// that a failing command prints nothing on out.
Outcome cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = cli::run(args, out, err);
  return {code, out.str(), err.str()};
}

// The photos are taken at +0, +60 and +120 seconds, that is 10:20:30, 10:21:30 and 10:22:30 UTC,
// so all three fall on the 2024-05-01 passed as --shot-on.
constexpr std::int64_t kShot = 1714558830;  // 2024-05-01T10:20:30Z

class LightroomBridge : public ::testing::Test {
 protected:
  // The catalogue must be on disk before a session starts. Its names end in .CR2 while the
  // selections say .JPG, so a star on u1 also shows that names are matched without their
  // extension.
  LightroomBridge() {
    json::Value catalog{{"photos", json::Value::array()}};
    catalog["photos"].push_back(classic_.photo("u1", "IMG_0001.CR2", kShot));
    catalog["photos"].push_back(classic_.photo("u2", "IMG_0002.CR2", kShot + 60));
    catalog["photos"].push_back(classic_.photo("u3", "IMG_0003.CR2", kShot + 120));
    classic_.write_catalog(catalog);
  }

  // The client's choice, as a file the photographer saved.
  fs::path manifest_file(const std::string& text) {
    // The path is the same on every call: a second manifest in one test replaces the first.
    const fs::path p = classic_.home().home() / "selection.json";
    write_file(p, text);
    return p;
  }

  // GoogleTest builds a new fixture for each test, so no catalogue, pending selection or log
  // carries over from one test to the next.
  StandInClassic classic_;
};

TEST_F(LightroomBridge, SelectionFromTheServiceStartsClassicAndIsApplied) {
  StandIn service;
  Outcome login = cli({"login", "--api", service.base(), "--email", "ph@example.com", "--password", "pw-12345",
                       "--signup", "--name", "写真家"});
  ASSERT_EQ(login.code, 0) << login.err;
  const std::string project = service.create_project(api::load_session()->token, "Wedding");
  // One photo with a comment, one with stars alone and one rejected: the three outcomes checked at
  // the end on u1, u2 and u3.
  service.control("POST", fmt::format("/_control/projects/{}/choose", project),
                  {{"selector", "Client A"},
                   {"photos",
                    {{{"original_filename", "IMG_0001.JPG"}, {"status", "keep"}, {"rating", 5}, {"comment", "大好き"}},
                     {{"original_filename", "IMG_0002.JPG"}, {"status", "keep"}, {"rating", 3}},
                     {{"original_filename", "IMG_0003.JPG"}, {"status", "reject"}}}}});

  // The start path is what this test is about; a session already running would take the URL path
  // instead.
  ASSERT_FALSE(lightroom_classic::is_running());
  Outcome o = cli({"lightroom-classic", "--api", service.base(), "--project", project, "--shot-on", "2024-05-01"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The collection name joins the project title and the selector: "Wedding" and "Client A" give
  // "Wedding - Client A".
  EXPECT_EQ(o.out, "{\n  \"restart_needed\": false,\n  \"collection\": \"Wedding - Client A\"\n}\n");

  // Classic was started (no URL: it was closed) and applies the pending selection on its own.
  classic_.wait_for_session();
  // Both conditions are needed: an empty pending folder alone does not show that the stars have
  // reached the photo state.
  ASSERT_TRUE(wait_until([&] {
    return classic_.entries("pending").empty() && classic_.state_photo("u1").contains("rating");
  })) << read_file(classic_.session() / "log.jsonl");
  EXPECT_EQ(classic_.state_photo("u1")["rating"], 5);
  EXPECT_EQ(classic_.state_photo("u1").value("caption", ""), "大好き");
  EXPECT_EQ(classic_.state_photo("u2")["rating"], 3);
  EXPECT_FALSE(classic_.state_photo("u3").contains("rating")) << "a rejected photo gets no stars";
  EXPECT_EQ(classic_.collections(), std::vector<std::string>{"Wedding - Client A"});
  EXPECT_TRUE(classic_.log("url").empty()) << "a closed Classic is started, not sent a URL";
}

// A running Classic does not pick up a plug-in installed after its start. The command therefore
// still succeeds, but reports restart_needed and leaves the selection in pending.
TEST_F(LightroomBridge, FirstInstallWhileClassicRunsWaitsForItsRestart) {
  classic_.start();  // running without the plug-in: it has never been installed
  const fs::path manifest = manifest_file(
      R"({"project_id":"P1","project_title":"Wedding","photos":[{"original_filename":"IMG_0001.JPG","status":"keep","rating":4}]})");
  Outcome o = cli({"lightroom-classic", "--project", "P1", "--manifest", manifest.string()});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "{\n  \"restart_needed\": true,\n  \"collection\": \"Wedding\"\n}\n");
  // The file is named after the project alone because this manifest has no selection_id; with one,
  // the id is appended, as in P1_7.json.
  EXPECT_EQ(classic_.entries("pending"), std::vector<std::string>{"P1.json"});
  // An event that must not happen cannot be polled for, so the test gives a wrong URL or an early
  // apply 300 ms to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(classic_.log("url").empty()) << "no URL was opened";
  EXPECT_FALSE(classic_.state_photo("u1").contains("rating"));

  // The next start loads the plug-in and applies what waited.
  classic_.stop();
  classic_.start();
  ASSERT_TRUE(wait_until([&] { return classic_.state_photo("u1").contains("rating"); }))
      << read_file(classic_.session() / "state.json");
  EXPECT_EQ(classic_.state_photo("u1")["rating"], 4);
  EXPECT_TRUE(classic_.entries("pending").empty());
}

TEST_F(LightroomBridge, RunningClassicGetsTheApplyUrl) {
  const fs::path manifest = manifest_file(
      R"({"project_id":"P1","project_title":"Wedding","photos":[{"original_filename":"IMG_0002.JPG","status":"keep","rating":2}]})");
  // Installed once, then Classic starts with the plug-in loaded.
  ASSERT_EQ(cli({"lightroom-classic", "--project", "P1", "--manifest", manifest.string()}).code, 0);
  classic_.wait_for_session();
  // The first selection has to be finished before the manifest changes, or the two hand-overs
  // could overlap.
  ASSERT_TRUE(wait_until([&] { return classic_.state_photo("u2").contains("rating"); }));

  // Another photo is chosen this time, so stars on u3 can come from the second command alone.
  write_file(
      manifest,
      R"({"project_id":"P1","project_title":"Wedding","photos":[{"original_filename":"IMG_0003.JPG","status":"keep","rating":1}]})");
  Outcome o = cli({"lightroom-classic", "--project", "P1", "--manifest", manifest.string()});
  ASSERT_EQ(o.code, 0) << o.err;
  ASSERT_TRUE(wait_until([&] { return classic_.state_photo("u3").contains("rating"); }));
  const auto urls = classic_.log("url");
  // Exactly one entry covers both commands: the first started a closed Classic without a URL, the
  // second sent one.
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0]["url"], "lightroom://jp.moravend.lightroom/apply");
}

// The name printed for the collection is the one Classic then shows: each
// naming member in turn holds a number, a boolean, a text or an empty text.
TEST_F(LightroomBridge, PrintedCollectionIsTheOneClassicMakes) {
  // Installing before the start means the session loads the plug-in, and each hand-over below is
  // applied without a restart.
  ASSERT_TRUE(lightroom_classic::install_plugin(*lightroom_classic::settings_root()));
  classic_.start();
  using Set = void (*)(json::Value&, const json::Value&);
  // The lambdas capture nothing, so they convert to this plain function pointer.
  const struct {
    const char* member;
    Set set;
  } members[] = {
      {"project_title", [](json::Value& s, const json::Value& v) { s["project_title"] = v; }},
      {"project_id", [](json::Value& s, const json::Value& v) { s["project_id"] = v; }},
      {"selector.name", [](json::Value& s, const json::Value& v) { s["selector"] = {{"name", v}}; }},
      {"selector_id", [](json::Value& s, const json::Value& v) { s["photos"][0]["selector_id"] = v; }},
  };
  // Four members with four values each make sixteen hand-overs to the same running session.
  const json::Value values[] = {12, true, "X", ""};
  for (const auto& m : members) {
    for (const json::Value& v : values) {
      SCOPED_TRACE(fmt::format("{} = {}", m.member, json::compact(v)));
      // The photo is needed twice over: a kept photo gives the plug-in something to add to a
      // collection, and the selector_id setter writes into photos[0].
      json::Value selection{
          {"photos", {{{"original_filename", "IMG_0001.JPG"}, {"status", "keep"}, {"rating", 3}}}}};
      // The id is fixed at P1 except in the rounds that vary it, where the setter supplies it.
      if (std::string_view(m.member) != "project_id") selection["project_id"] = "P1";
      m.set(selection, v);
      // The log grows over all rounds, so the count is taken before the command; otherwise the
      // wait below would be met by an entry from an earlier round.
      const std::size_t applied = classic_.log("addPhotos").size();
      Outcome o = cli({"lightroom-classic", "--project", "P1", "--manifest",
                       manifest_file(json::compact(selection)).string()});
      ASSERT_EQ(o.code, 0) << o.err;
      auto printed = json::parse_value(o.out);
      ASSERT_TRUE(printed && printed->contains("collection")) << o.out;
      ASSERT_TRUE(wait_until([&] { return classic_.log("addPhotos").size() > applied; }))
          << read_file(classic_.session() / "log.jsonl");
      // The two names are compared as JSON values, so the type counts too: a number 12 would not
      // equal the text "12".
      EXPECT_EQ(classic_.log("addPhotos").back()["collection"], (*printed)["collection"]);
    }
  }
}

TEST_F(LightroomBridge, CommandLineMessagesAndExitCodes) {
  StandIn service;
  // Cut off after the colon, this text is valid UTF-8 and fails in the parser, whereas the next
  // file already fails as text: 0xE9 opens a three-byte sequence, but a quote follows.
  const fs::path not_json = manifest_file("{\"project_id\":");
  const fs::path bad_utf8 = classic_.home().home() / "latin1.json";
  write_file(bad_utf8, "{\"a\":\"\xe9\"}");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    // Compared as a prefix, because some messages end in details from the parser or the system.
    std::string err_start;
  };
  // The first case also names a broken manifest, yet the missing --project is reported: arguments
  // are checked before the file is read. That mistake in usage exits with 2, the other failures
  // with 1.
  const std::vector<Case> cases = {
      {"project first", {"lightroom-classic", "--manifest", not_json.string()}, 2, "error: --project は必須です\n"},
      {"unreadable manifest",
       {"lightroom-classic", "--project", "P", "--manifest", "/nonexistent/m.json"},
       1,
       "error: manifest読込失敗: No such file or directory"},
      {"manifest not UTF-8",
       {"lightroom-classic", "--project", "P", "--manifest", bad_utf8.string()},
       1,
       "error: manifest読込失敗: "},
      {"manifest not JSON",
       {"lightroom-classic", "--project", "P", "--manifest", not_json.string()},
       1,
       "error: manifest解析失敗: "},
      {"session needed without manifest",
       {"lightroom-classic", "--project", "P", "--api", service.base()},
       1,
       "error: 先に `moravend-cli login --email … --password …` を実行してください\n"},
  };
  // This loop has to come before the login below, since its last case depends on there being no
  // saved session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = cli(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(classic_.entries("pending").empty()) << "nothing was handed over";

  // No selection on the service yet.
  ASSERT_EQ(
      cli({"login", "--api", service.base(), "--email", "a@example.com", "--password", "pw-12345", "--signup"}).code,
      0);
  const std::string project = service.create_project(api::load_session()->token, "Wedding");
  // The project exists but no choice was made on it, so the command gets past the session check
  // and fails on the empty selection.
  Outcome none = cli({"lightroom-classic", "--api", service.base(), "--project", project, "--selection", "abc"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "error: 選定結果はまだ届いていません\n");
}

// With no members to read, the name falls back to "moravend" and the file to selection.json. A
// shot_on date has nowhere to go in such a value, so the text must arrive unchanged.
TEST_F(LightroomBridge, ManifestThatIsNotAnObjectIsHandedOverAsItIs) {
  for (const char* text : {"[1,2]", "\"text\"", "7", "true"}) {
    SCOPED_TRACE(text);
    const fs::path manifest = manifest_file(text);
    Outcome o =
        cli({"lightroom-classic", "--project", "P1", "--manifest", manifest.string(), "--shot-on", "2024-05-01"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\n  \"restart_needed\": false,\n  \"collection\": \"moravend\"\n}\n");
    EXPECT_EQ(read_file(classic_.plugin() / "pending" / "selection.json"), text) << "without shot_on";
    // Each round must begin with Classic closed. Waiting for the session first makes sure that
    // stop() meets the one this round started.
    classic_.wait_for_session();
    classic_.stop();
    fs::remove(classic_.plugin() / "pending" / "selection.json");
  }
}

// The selection is written to pending before Classic is looked for, so it survives the error. The
// numeric selection_id 7 becomes part of the file name.
TEST_F(LightroomBridge, WithoutClassicTheSelectionWaitsInPending) {
  fs::remove(classic_.program());
  const fs::path manifest = manifest_file(R"({"project_id":"P1","selection_id":7})");
  Outcome o = cli({"lightroom-classic", "--project", "P1", "--manifest", manifest.string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "error: Adobe Lightroom Classic が見つかりません\n");
  EXPECT_EQ(classic_.entries("pending"), std::vector<std::string>{"P1_7.json"});
}

}  // namespace
