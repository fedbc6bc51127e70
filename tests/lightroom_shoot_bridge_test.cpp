// One shoot walked through the test bridge as the web UI walks it: sign in, a
// new shoot, the client's choice, a folder plan and a delivery with kept
// copies, then a plan and a delivery from the catalogue of the stand-in
// Lightroom Classic, against the stand-in service and real photo files.
#include <gtest/gtest.h>

#include <filesystem>

#include "journey_for_test.hpp"
#include "lightroom_for_test.hpp"
#include "support/bridge.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::make_photo;

constexpr std::int64_t kShot = 1714558830;  // 2024-05-01T10:20:30Z

// A finished photo that the folder plan takes as written long ago.
void finished_photo(const fs::path& path, int seed) {
  make_photo(path, 96, 64, seed);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

class ShootThroughBridge : public ::testing::Test {
 protected:
  // The result of a call that must succeed.
  json::Value ok(std::string_view name, const json::Value& args) {
    auto reply = bridge.invoke(name, args);
    EXPECT_TRUE(reply.contains("ok")) << name << ": " << reply.dump();
    return reply.contains("ok") ? reply["ok"] : json::Value();
  }
  json::Value plan(const json::Value& folder, bool refresh) {
    return ok("folder_plan", {{"apiBase", service.base()},
                              {"token", token},
                              {"projectId", project},
                              {"title", "Wedding"},
                              {"folder", folder},
                              {"refresh", refresh}});
  }

  // The stand-in Classic's home is the whole journey's home; the bridge,
  // started after it, inherits its environment.
  testing_support::StandInClassic classic;
  testing_support::StandIn service;
  testing_support::Bridge bridge;
  std::string token;
  std::string project;
  fs::path originals = classic.home().home() / "shoot" / "originals";
  fs::path finished = classic.home().home() / "shoot" / "finished";
  fs::path shoot_folder = classic.home().pictures_folder() / "moravend" / "Wedding";

  // Signs in, makes a shoot of three photos and lets the client keep two.
  void shoot_with_choice() {
    service.sign_up_user("photographer@example.com", "password-123", "写真家");
    auto session =
        ok("auth_sign_in",
           {{"apiBase", service.base()}, {"email", "photographer@example.com"}, {"password", "password-123"}});
    token = session["token"];
    for (int i = 1; i <= 3; ++i) make_photo(originals / fmt::format("IMG_{}.jpg", i), 320, 240, i);
    auto made = ok("process_project", {{"opts",
                                        {{"folder", originals.string()},
                                         {"title", "Wedding"},
                                         {"photographer", "写真家"},
                                         {"api_base", service.base()},
                                         {"token", token}}}});
    project = made["project_id"];
    ASSERT_FALSE(project.empty());
    service.control("POST", "/_control/projects/" + project + "/choose",
                    {{"selector", "花子"},
                     {"photos",
                      {{{"original_filename", "IMG_1.jpg"}, {"status", "keep"}, {"rating", 5}},
                       {{"original_filename", "IMG_2.jpg"}, {"status", "keep"}},
                       {{"original_filename", "IMG_3.jpg"}, {"status", "reject"}}}}});
  }
};

TEST_F(ShootThroughBridge, FromSignInToDeliveriesFromAFolderAndFromClassic) {
  shoot_with_choice();
  ASSERT_FALSE(project.empty());

  // The photographer exports one kept photo and one the client did not keep.
  finished_photo(finished / "IMG_1.jpg", 11);
  finished_photo(finished / "extra" / "IMG_9.jpg", 19);
  auto before = plan(finished.string(), true);
  EXPECT_EQ(before["is_shoot_folder"], false);
  EXPECT_EQ(before["send"], json::Value({"IMG_1.jpg", "extra/IMG_9.jpg"}));
  EXPECT_EQ(before["new_count"], 2);
  EXPECT_EQ(before["missing"], json::Value({"IMG_2.jpg"}));
  EXPECT_EQ(before["extra"], json::Value({"IMG_9.jpg"}));
  EXPECT_EQ(before["has_selection"], true);

  auto delivered = ok("deliver_project", {{"apiBase", service.base()},
                                          {"token", token},
                                          {"projectId", project},
                                          {"folder", finished.string()},
                                          {"title", "Wedding"},
                                          {"only", before["send"]}});
  EXPECT_EQ(delivered["delivered"], 2);
  EXPECT_EQ(delivered["kept"]["saved"], 2);
  EXPECT_EQ(delivered["kept"]["folder"], shoot_folder.string());
  EXPECT_EQ(testing_support::names_in(shoot_folder), (std::set<std::string>{"IMG_1.jpg", "IMG_9.jpg"}));

  // Without refresh the plan asks again: the delivery dropped its service data.
  auto after = plan(finished.string(), false);
  EXPECT_EQ(after["send"], json::Value::array());
  EXPECT_EQ(after["delivered_count"], 2);
  EXPECT_EQ(after["missing"], json::Value({"IMG_2.jpg"}));

  // The kept copies count as delivered there, once they are old enough not to
  // be taken for files still being written; either way none is to be sent.
  auto shoot = plan(nullptr, false);
  EXPECT_EQ(shoot["is_shoot_folder"], true);
  EXPECT_EQ(shoot["exists"], true);
  EXPECT_EQ(shoot["photos"], 2);
  EXPECT_EQ(shoot["writing"].get<int>() + shoot["delivered_count"].get<int>(), 2) << shoot.dump();
  EXPECT_EQ(shoot["send"], json::Value::array());

  auto listed = ok("list_deliveries", {{"apiBase", service.base()}, {"token", token}, {"projectId", project}});
  ASSERT_EQ(listed["deliveries"].size(), 2u);
  std::vector<std::string> names;
  for (const auto& d : listed["deliveries"]) names.push_back(d["original_filename"]);
  EXPECT_EQ(ok("kept_status", {{"projectId", project}, {"title", "Wedding"}, {"names", names}}),
            json::Value({{"folder", shoot_folder.string()}, {"label", "ピクチャ/moravend/Wedding"}, {"missing", 0}}));

  // A lost kept copy is fetched again.
  fs::remove(shoot_folder / "IMG_9.jpg");
  auto fetched =
      ok("kept_fetch", {{"apiBase", service.base()}, {"token", token}, {"projectId", project}, {"title", "Wedding"}});
  EXPECT_EQ(fetched["saved"], 1);
  EXPECT_TRUE(fs::exists(shoot_folder / "IMG_9.jpg"));

  // The rest comes from the Lightroom Classic catalogue, which holds the RAW files.
  json::Value catalog{{"photos", json::Value::array()}};
  for (int i = 1; i <= 3; ++i)
    catalog["photos"].push_back(classic.photo(fmt::format("u{}", i), fmt::format("IMG_{}.CR2", i), kShot + i * 60));
  classic.write_catalog(catalog);
  EXPECT_EQ(ok("lightroom_classic_prepare", json::Value::object()),
            json::Value({{"available", true}, {"restart_needed", false}}));
  EXPECT_EQ(ok("lightroom_classic_running", json::Value::object()), false);

  // Classic is closed: the plan starts it and waits for the plug-in's list.
  auto lr_plan = ok("lightroom_classic_plan", {{"apiBase", service.base()},
                                               {"token", token},
                                               {"projectId", project},
                                               {"title", "Wedding"},
                                               {"shotOn", nullptr},
                                               {"sourceFolder", nullptr}});
  classic.wait_for_session();
  EXPECT_EQ(ok("lightroom_classic_running", json::Value::object()), true);
  EXPECT_EQ(lr_plan["send"], json::Value({"u2"})) << lr_plan.dump();
  EXPECT_EQ(lr_plan["delivered_count"], 1);
  EXPECT_EQ(lr_plan["has_selection"], true);

  auto lr_delivered = ok("lightroom_classic_deliver", {{"apiBase", service.base()},
                                                       {"token", token},
                                                       {"projectId", project},
                                                       {"uuids", lr_plan["send"]},
                                                       {"title", "Wedding"}});
  EXPECT_EQ(lr_delivered["canceled"], false);
  EXPECT_EQ(lr_delivered["delivered"], 1);
  EXPECT_EQ(lr_delivered["export_failed"], json::Value::array());
  EXPECT_EQ(lr_delivered["kept"]["saved"], 1);
  EXPECT_TRUE(fs::exists(shoot_folder / "IMG_2.jpg"));
  for (const auto& e : fs::directory_iterator(classic.temp()))
    EXPECT_FALSE(e.path().filename().string().starts_with("moravend-deliver-")) << e.path();
  auto record = json::parse_value(testing_support::read_file(classic.home().data_folder() / "classic-delivered" /
                                                             (project + ".json")))
                    .value();
  EXPECT_TRUE(record.contains("IMG_2")) << record.dump();
  auto all = ok("list_deliveries", {{"apiBase", service.base()}, {"token", token}, {"projectId", project}});
  EXPECT_EQ(all["deliveries"].size(), 3u);

  // Nothing is left to send from the catalogue.
  auto after_lr = ok("lightroom_classic_plan",
                     {{"apiBase", service.base()}, {"token", token}, {"projectId", project}, {"title", "Wedding"}});
  EXPECT_EQ(after_lr["send"], json::Value::array());
}

TEST_F(ShootThroughBridge, EveryCommandOfTheUiAnswers) {
  const std::vector<std::string> names = {"auth_sign_in",
                                          "auth_sign_up",
                                          "auth_restore",
                                          "auth_adopt_token",
                                          "auth_sign_out",
                                          "update_prepare",
                                          "update_restart",
                                          "scan_folder",
                                          "local_thumb",
                                          "guess_shot_on",
                                          "process_project",
                                          "qr_png",
                                          "save_qr_png",
                                          "list_projects",
                                          "get_project_detail",
                                          "fetch_image",
                                          "fetch_selection_status",
                                          "fetch_selection_manifest",
                                          "import_selection",
                                          "publish_status",
                                          "request_publish",
                                          "export_approved",
                                          "deliver_project",
                                          "list_deliveries",
                                          "kept_status",
                                          "kept_fetch",
                                          "folder_plan",
                                          "folder_open",
                                          "get_project_terms",
                                          "agree_project_terms",
                                          "lightroom_classic_prepare",
                                          "lightroom_classic_running",
                                          "lightroom_classic_send",
                                          "lightroom_classic_plan",
                                          "lightroom_classic_deliver",
                                          "lightroom_classic_cancel"};
  for (const auto& name : names) {
    // Without arguments most commands refuse their first one; none is unknown.
    auto reply = bridge.invoke(name, json::Value::object());
    ASSERT_TRUE(reply.contains("ok") || reply.contains("err")) << name << ": " << reply.dump();
    if (reply.contains("err")) {
      EXPECT_NE(reply["err"], "Command " + name + " not found");
    }
  }
}

}  // namespace
