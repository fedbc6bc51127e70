// The Lightroom Classic commands as the UI calls them, against the stand-in
// Classic running the real plug-in and the stand-in service: preparing the
// plug-in, handing a selection over, a plan that starts Classic, a delivery
// from the catalogue, a cancel and an export that fails throughout.
#include <gtest/gtest.h>

#include <future>

#include "commands/commands.hpp"
#include "lightroom_for_test.hpp"
#include "support/standin.hpp"

namespace {

using namespace testing_support;
using commands::Answer;

constexpr std::int64_t kShot = 1714558830;  // 2024-05-01T10:20:30Z

class LightroomCommandJourney : public ::testing::Test {
 protected:
  // IMG_0002 is kept without a rating, so it shows that the plan goes by status and not by stars;
  // IMG_0003 is rejected and must stay out.
  void SetUp() override {
    token = service.sign_up_user();
    project = service.create_project(token, "Wedding");
    service.control("POST", "/_control/projects/" + project + "/choose",
                    {{"selector", "花子"},
                     {"photos",
                      {{{"original_filename", "IMG_0001.JPG"}, {"status", "keep"}, {"rating", 5}},
                       {{"original_filename", "IMG_0002.JPG"}, {"status", "keep"}},
                       {{"original_filename", "IMG_0003.JPG"}, {"status", "reject"}}}}});
  }

  // Three photos; extra members go to every photo (renderDelay, renderError).
  void catalogue(const json::Value& extra = json::Value::object()) {
    // Extra members are copied last and replace any of the same name. The times run from 10:21:30
    // to 10:23:30 UTC, inside the shotOn day of the plan.
    json::Value catalog{{"photos", json::Value::array()}};
    for (int i = 1; i <= 3; ++i) {
      json::Value p = classic.photo(fmt::format("u{}", i), fmt::format("IMG_000{}.CR2", i), kShot + i * 60);
      for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
      catalog["photos"].push_back(p);
    }
    classic.write_catalog(catalog);
  }
  // A failed command is reported with its name and error, but the test goes on with a null value,
  // so use commands::call directly where failure is expected.
  json::Value ok(std::string_view name, const json::Value& args) {
    auto answer = commands::call(name, args, app);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? json::parse_value(*answer).value() : json::Value();
  }
  json::Value plan_args() const {
    return {{"apiBase", service.base()}, {"token", token},         {"projectId", project},
            {"title", "Wedding"},        {"shotOn", "2024-05-01"}, {"sourceFolder", nullptr}};
  }
  json::Value deliver_args(const json::Value& uuids) const {
    return {
        {"apiBase", service.base()}, {"token", token}, {"projectId", project}, {"uuids", uuids}, {"title", "Wedding"}};
  }
  // Lists what exports have left in the temporary folder. It must be empty after a delivery
  // however that ended: done, canceled or failed.
  std::vector<fs::path> export_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(classic.temp()))
      if (e.path().filename().string().starts_with("moravend-deliver-")) out.push_back(e.path());
    return out;
  }
  // One record per project; that the file is absent is the proof that a canceled or failed
  // delivery recorded nothing.
  fs::path record_path() const { return classic.home().data_folder() / "classic-delivered" / (project + ".json"); }

  StandInClassic classic;
  testing_support::StandIn service;
  commands::HeadlessApp app;
  std::string token, project;
};

TEST_F(LightroomCommandJourney, PrepareAndRunningFollowTheInstallation) {
  {
    // The changed environment lasts until the end of this block. Without ProgramFiles, Classic is
    // not found, and prepare then answers normally but installs nothing.
    testing_support::ScopedEnv env;
    env.set("ProgramFiles", std::nullopt);
    EXPECT_EQ(ok("lightroom_classic_prepare", json::Value()),
              json::Value({{"available", false}, {"restart_needed", false}}));
    EXPECT_FALSE(fs::exists(classic.plugin()));
  }
  // A first installation needs no restart here because Classic is closed and will load the plug-in
  // when it starts.
  EXPECT_EQ(ok("lightroom_classic_prepare", json::Value()),
            json::Value({{"available", true}, {"restart_needed", false}}));
  EXPECT_TRUE(fs::exists(classic.plugin() / "Info.lua"));
  EXPECT_EQ(ok("lightroom_classic_running", json::Value()), false);

  classic.start();
  EXPECT_EQ(ok("lightroom_classic_running", json::Value()), true);
  // The installed files already match, so nothing is replaced and the running session stays up to
  // date.
  EXPECT_EQ(ok("lightroom_classic_prepare", json::Value()),
            json::Value({{"available", true}, {"restart_needed", false}}));
  // A plug-in file that differs from ours is replaced; the running Classic needs a restart to see it.
  testing_support::write_file(classic.plugin() / "Info.lua", "-- older");
  EXPECT_EQ(ok("lightroom_classic_prepare", json::Value()),
            json::Value({{"available", true}, {"restart_needed", true}}));
  classic.stop();
  EXPECT_EQ(ok("lightroom_classic_running", json::Value()), false);
}

TEST_F(LightroomCommandJourney, SendHandsTheDefaultSelectionOver) {
  catalogue();
  ok("lightroom_classic_prepare", json::Value());
  classic.start();
  // With selectionId null the service's own choice of selection is used, and the collection name
  // is built from its project title and selector.
  auto sent = ok("lightroom_classic_send", {{"apiBase", service.base()},
                                            {"token", token},
                                            {"projectId", project},
                                            {"selectionId", nullptr},
                                            {"shotOn", "2024-05-01"}});
  EXPECT_EQ(sent["restart_needed"], false);
  EXPECT_EQ(sent["collection"], "Wedding - 花子");
  // The plug-in takes the pending selection and gathers the kept photos.
  ASSERT_TRUE(wait_until([&] { return !classic.collections().empty(); }));
  // Checked apart from the collection, as the pending file may be removed a moment after the
  // collection appears.
  EXPECT_TRUE(wait_until([&] { return classic.entries("pending").empty(); }));
}

TEST_F(LightroomCommandJourney, PlanStartsClassicAndGivesTheFocusBackThenDeliveryRecords) {
  catalogue();
  ok("lightroom_classic_prepare", json::Value());
  ASSERT_FALSE(classic.session_running());

  // Classic is closed at this point, so the plan has to start it and then ask for the main
  // window's focus.
  auto plan = ok("lightroom_classic_plan", plan_args());
  classic.wait_for_session();
  EXPECT_EQ(plan["send"], json::Value({"u1", "u2"}));
  EXPECT_EQ(plan["new_count"], 2);
  EXPECT_EQ(app.focus_requests(), std::vector<std::string>{"main"});

  // Classic runs now: a second plan leaves the focus alone.
  EXPECT_EQ(ok("lightroom_classic_plan", plan_args())["send"], plan["send"]);
  // Still a single entry, the one from the first plan.
  EXPECT_EQ(app.focus_requests(), std::vector<std::string>{"main"});

  // Progress may arrive on another thread, so the listener and the checks further down share this
  // lock.
  std::mutex mutex;
  std::vector<std::string> stages;
  // Registered after both plans, so the stages collected here belong to the delivery.
  app.listen([&](std::string_view event, std::string_view payload) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(event, "deliver://progress");
    stages.push_back(json::parse_value(payload).value()["stage"]);
  });
  auto delivered = ok("lightroom_classic_deliver", deliver_args(plan["send"]));
  EXPECT_EQ(delivered["canceled"], false);
  EXPECT_EQ(delivered["delivered"], 2);
  EXPECT_EQ(delivered["failed"], json::Value::array());
  EXPECT_EQ(delivered["export_failed"], json::Value::array());
  EXPECT_EQ(delivered["kept"]["saved"], 2);
  // The .CR2 originals come out as .jpg, and the kept copies lie in a folder named after the
  // delivery's title.
  EXPECT_EQ(testing_support::names_in(classic.home().pictures_folder() / "moravend" / "Wedding"),
            (std::set<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));
  auto on_service = service.control("GET", "/_control/projects/" + project);
  EXPECT_EQ(on_service["deliveries"].size(), 2u) << on_service.dump();
  EXPECT_TRUE(export_folders().empty());
  auto record = json::parse_value(testing_support::read_file(record_path())).value();
  // The record is keyed by file name without extension, so IMG_0001.CR2 and IMG_0001.jpg are the
  // same photo to it.
  EXPECT_TRUE(record.contains("IMG_0001") && record.contains("IMG_0002")) << record.dump();
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(stages.empty());
    // The first and last stage and one in between are checked, not the full list, because the
    // number of progress events depends on timing.
    EXPECT_EQ(stages.front(), "exporting");
    EXPECT_EQ(stages.back(), "done");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "uploading"), stages.end());
  }

  // Delivered and unchanged: the next plan sends nothing.
  auto again = ok("lightroom_classic_plan", plan_args());
  // The kept photos are now counted as delivered: send goes from two uuids to none while
  // delivered_count goes from 0 to 2.
  EXPECT_EQ(again["send"], json::Value::array());
  EXPECT_EQ(again["delivered_count"], 2);
}

// The focus request does not depend on the plan's success: the user gets the window back together
// with the error.
TEST_F(LightroomCommandJourney, PlanOfAClosedClassicThatFailsStillAsksForFocus) {
  catalogue();
  ok("lightroom_classic_prepare", json::Value());
  // Classic cannot be started: the plan fails at once.
  fs::remove(classic.program());
  auto answer = commands::call("lightroom_classic_plan", plan_args(), app);
  EXPECT_FALSE(answer);
  EXPECT_EQ(app.focus_requests(), std::vector<std::string>{"main"});
}

TEST_F(LightroomCommandJourney, CancelDuringASlowExport) {
  catalogue({{"renderDelay", 50}});  // half a second per photo
  ok("lightroom_classic_prepare", json::Value());
  classic.start();
  // The delivery blocks until it ends, so it needs its own thread. Without launch::async it could
  // be deferred until get(), and the wait for a render would time out. If that wait fails, the
  // future's destructor still waits for the delivery, so the captured fixture outlives it.
  auto delivering = std::async(std::launch::async, [&] {
    return commands::call("lightroom_classic_deliver", deliver_args({"u1", "u2", "u3"}), app);
  });
  // A render in the log proves that the export is under way. Three photos at half a second each
  // leave about a second and a half for the cancel to arrive.
  ASSERT_TRUE(wait_until([&] { return !classic.log("render").empty(); }));
  EXPECT_EQ(commands::call("lightroom_classic_cancel", json::Value(), app), Answer("null"));
  // A cancel is an ordinary answer and not an error. Nothing counts as delivered or failed, and
  // kept is null because no copies were saved.
  EXPECT_EQ(delivering.get(), Answer(R"({"canceled":true,"delivered":0,"failed":[],"export_failed":[],"kept":null})"));
  EXPECT_TRUE(export_folders().empty());
  EXPECT_FALSE(fs::exists(record_path()));
  // The cancel came during the export, before any upload, so the service has no delivery.
  EXPECT_TRUE(service.control("GET", "/_control/projects/" + project)["deliveries"].empty());
}

// When no photo at all can be exported, the command fails as a whole instead of answering with a
// list in export_failed.
TEST_F(LightroomCommandJourney, EveryExportFailing) {
  catalogue({{"renderError", "ディスクがいっぱいです"}});
  ok("lightroom_classic_prepare", json::Value());
  classic.start();
  auto answer = commands::call("lightroom_classic_deliver", deliver_args({"u1", "u2"}), app);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Adobe Lightroom Classic で書き出せませんでした: ")) << answer.error();
  // The cause given by Classic must reach the user inside the general message.
  EXPECT_NE(answer.error().find("ディスクがいっぱいです"), std::string::npos) << answer.error();
  // A failed export cleans up like a successful one, and without a record the photos stay due in
  // the next plan.
  EXPECT_TRUE(export_folders().empty());
  EXPECT_FALSE(fs::exists(record_path()));
}

}  // namespace
