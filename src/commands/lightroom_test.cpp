// The Lightroom Classic commands with a scripted Classic on a virtual clock
// (its answers written at chosen moments) and the stand-in service for the
// delivery run that follows an export.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "api/service_for_test.hpp"
#include "commands/calls_for_test.hpp"
#include "lightroom_classic/host_for_test.hpp"
#include "lightroom_classic/lightroom_classic.hpp"
#include "process/process.hpp"
#include "support/system_bus.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;
using testing_support::TestHost;

// Writes a real 16 by 12 JPEG whose pixels depend on the seed, so that photos with different seeds
// differ. The first raw byte is 17 for seed 1 and 34 for seed 2; the modulo keeps each value below
// 251, so the cast to a byte loses nothing.
void write_photo(const fs::path& path, int seed) {
  std::vector<std::uint8_t> rgb(16 * 12 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>((i * 5 + static_cast<std::size_t>(seed) * 17) % 251);
  auto bytes = process::encode_jpeg(16, 12, rgb, 85.0f, std::nullopt).value();
  testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

class LightroomCommands : public testing_support::ServiceTest {
 protected:
  LightroomCommands() {
    host.install_classic();
    // Classic counts as open by default, so that only the tests about starting it have to change
    // this.
    host.running = true;
    // The two folders through which requests and answers pass: export_id looks into requests, and
    // answer_export_with writes into answers.
    fs::create_directories(host.plugin() / "answers");
    fs::create_directories(host.plugin() / "requests");
  }

  Answer run(std::string_view name, json::Value args) { return call(name, std::move(args), app); }
  json::Value deliver_args(json::Value uuids = {"u1", "u2"}) const {
    return {
        {"apiBase", service.base()}, {"token", token}, {"projectId", project}, {"uuids", uuids}, {"title", "Wedding"}};
  }

  // The id of the export request waiting in the plug-in's folder, if any.
  std::string export_id() const {
    // With an error code, a folder that cannot be read gives an empty loop instead of an exception
    // inside the sleep hook.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(host.plugin() / "requests", ec)) {
      const std::string name = e.path().filename().string();
      // The suffix ".export.json" is 12 characters long, so "abc.export.json", with 15, yields the
      // id "abc".
      if (name.ends_with(".export.json")) return name.substr(0, name.size() - 12);
    }
    return {};
  }
  // Plays the plug-in: once the export request is there, answers it with done.
  void answer_export_with(const json::Value& done) {
    // The hook runs whenever the command sleeps on the virtual clock. It owns a copy of done,
    // because it is called after this method has returned.
    host.on_sleep = [this, done](TestHost&) {
      const std::string id = export_id();
      // No request has been written yet; a later sleep looks again.
      if (id.empty()) return;
      // The answer carries the id of the request, which is how the waiting export finds it.
      testing_support::write_file(host.plugin() / "answers" / (id + ".done.json"), json::compact(done));
    };
  }
  // An export folder with real photos, as the plug-in makes it.
  fs::path export_folder(std::initializer_list<std::string> names) {
    // The name is fixed, so a second call fills the same path again, and an answer built from the
    // first call stays valid.
    fs::path folder = host.temp / "moravend-deliver-20240501-102030";
    int seed = 0;
    // Seeds start at 1 and rise by one per photo, so the photos in a folder differ from each
    // other.
    for (const auto& n : names) write_photo(folder / n, ++seed);
    return folder;
  }
  // One record per project. Its absence is how the tests see that nothing was recorded.
  fs::path record_path() const { return home.data_folder() / "classic-delivered" / (project + ".json"); }

  // Declared before app, which is built from it.
  TestHost host;
  HeadlessApp app{host};
};

// Three photos are asked for, one fails in Classic and two arrive, so the test can follow each
// group to its own place in the result and in the record.
TEST_F(LightroomCommands, DeliversTheExportRemovesItAndRecordsFingerprints) {
  auto folder = export_folder({"IMG_1.jpg", "IMG_2.jpg"});
  answer_export_with(
      {{"folder", folder.string()},
       {"count", 2},
       {"canceled", false},
       {"failed", {{{"name", "IMG_3.CR2"}, {"reason", "レンダリングに失敗"}}}},
       {"exported", {{{"name", "IMG_1.CR2"}, {"fingerprint", "f1"}}, {{"name", "IMG_2.CR2"}, {"fingerprint", "f2"}}}}});
  auto answer = run("lightroom_classic_deliver", deliver_args({"u1", "u2", "u3"}));
  ASSERT_TRUE(answer) << answer.error();
  auto result = json::parse_value(*answer).value();
  EXPECT_EQ(result["canceled"], false);
  EXPECT_EQ(result["delivered"], 2);
  EXPECT_EQ(result["failed"], json::Value::array());
  // The photo that Classic could not render appears only here; the failed list above concerns the
  // delivery run and stays empty.
  EXPECT_EQ(result["export_failed"], json::Value({{{"name", "IMG_3.CR2"}, {"reason", "レンダリングに失敗"}}}));
  EXPECT_EQ(result["kept"]["saved"], 2);
  EXPECT_EQ(result["kept"]["label"], "ピクチャ/moravend/Wedding");
  // The exported copies are gone although the kept folder still received two photos.
  EXPECT_FALSE(fs::exists(folder));
  // The keys are the catalogue names without their extension, so IMG_1.CR2 becomes IMG_1. IMG_3
  // was never exported and has no entry.
  EXPECT_EQ(json::parse_value(testing_support::read_file(record_path())).value(),
            json::Value({{"IMG_1", "f1"}, {"IMG_2", "f2"}}));
  // The members in their fixed order, kept included.
  EXPECT_TRUE(answer->starts_with(R"({"canceled":false,"delivered":2,"failed":[],"export_failed":[)")) << *answer;
}

TEST_F(LightroomCommands, WithoutKeptFolderKeptIsWrittenAsNull) {
  auto folder = export_folder({"IMG_1.jpg"});
  answer_export_with({{"folder", folder.string()},
                      {"count", 1},
                      {"canceled", false},
                      {"failed", json::Value::array()},
                      {"exported", {{{"name", "IMG_1.CR2"}, {"fingerprint", "f1"}}}}});
  testing_support::ScopedEnv env;
  // An explicit data home stays in place when HOME is removed below, so that only the pictures
  // folder is left without a location.
  env.set("XDG_DATA_HOME", (home.home() / ".local" / "share").string());
  // A relative path does not serve as the pictures folder, and without HOME there is no default to
  // fall back on.
  env.set("XDG_PICTURES_DIR", "relative/not/usable");
  env.set("HOME", std::nullopt);
  auto answer = run("lightroom_classic_deliver", deliver_args({"u1"}));
  ASSERT_TRUE(answer) << answer.error();
  // The delivery still succeeds. Matching the closing brace as well pins kept as the last member.
  EXPECT_TRUE(answer->ends_with(R"(,"kept":null})")) << *answer;
  EXPECT_FALSE(fs::exists(folder));
}

// Three answers without a folder: a cancel, which is a success, and two empty exports, which are
// errors.
TEST_F(LightroomCommands, ExportAnswersThatDeliverNothing) {
  struct Case {
    std::string label;
    json::Value done;
    Answer expected;
  };
  const std::string nothing = "Adobe Lightroom Classic で書き出せませんでした: ";
  // The cancelled case also lists a failed photo, to show that the cancel wins and export_failed
  // stays empty. In the second case only the reason of A.CR2 is reported, and in the third the
  // message ends after the prefix.
  const std::vector<Case> cases = {
      {"canceled",
       {{"count", 0}, {"canceled", true}, {"failed", {{{"name", "A.CR2"}, {"reason", "x"}}}}},
       Answer(R"({"canceled":true,"delivered":0,"failed":[],"export_failed":[],"kept":null})")},
      {"all failed",
       {{"count", 0},
        {"canceled", false},
        {"failed", {{{"name", "A.CR2"}, {"reason", "ファイルがありません"}}, {{"name", "B.CR2"}, {"reason", "y"}}}}},
       Answer(std::unexpected(nothing + "ファイルがありません"))},
      {"nothing at all",
       {{"count", 0}, {"canceled", false}, {"failed", json::Value::array()}},
       Answer(std::unexpected(nothing))},
  };
  for (const auto& c : cases) {
    // Replaces the hook of the previous case, so each export gets its own answer.
    answer_export_with(c.done);
    EXPECT_EQ(run("lightroom_classic_deliver", deliver_args()), c.expected) << c.label;
  }
  // Checked once for all cases: none of them may reach the service or leave a record.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(record_path()));
}

// The answer names the folder to upload and delete, so a folder that is not an export must end the
// command before either happens.
TEST_F(LightroomCommands, AForeignFolderInTheAnswerIsNeitherDeliveredNorRemoved) {
  fs::path own = export_folder({"IMG_1.jpg"});
  fs::path foreign = dir / "Documents";
  write_photo(foreign / "private.jpg", 9);
  // The link sits in the right place and its name has the expected prefix, so a check of the name
  // alone would let it through to the foreign folder.
  fs::create_directory_symlink(foreign, host.temp / "moravend-deliver-link");
  struct Case {
    std::string label;
    std::string folder;
  };
  // Each path is unfit for a different reason: its place, being relative, being a link, or not
  // existing.
  const std::vector<Case> cases = {
      {"another folder", foreign.string()},
      {"relative", "moravend-deliver-20240501"},
      {"a link to another folder", (host.temp / "moravend-deliver-link").string()},
      {"missing", (host.temp / "moravend-deliver-gone").string()},
  };
  for (const auto& c : cases) {
    // Each answer claims one exported photo, so it is the folder alone that turns it down. The
    // failed entry supplies the "x" at the end of the expected message.
    answer_export_with({{"folder", c.folder},
                        {"count", 1},
                        {"canceled", false},
                        {"failed", {{{"name", "IMG_2.CR2"}, {"reason", "x"}}}},
                        {"exported", {{{"name", "private.jpg"}, {"fingerprint", "f"}}}}});
    EXPECT_EQ(run("lightroom_classic_deliver", deliver_args()),
              Answer(std::unexpected(std::string("Adobe Lightroom Classic で書き出せませんでした: x"))))
        << c.label;
    // Looked at after each case, since a removal through the link would also show up here.
    EXPECT_TRUE(fs::exists(foreign / "private.jpg")) << c.label;
  }
  EXPECT_TRUE(service.requests().empty());
  // A genuine export folder that no answer named is left alone too.
  EXPECT_TRUE(fs::exists(own / "IMG_1.jpg"));
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(LightroomCommands, AFailedRunStillRemovesTheExportAndRecordsNothing) {
  auto folder = export_folder({"IMG_1.jpg"});
  answer_export_with({{"folder", folder.string()},
                      {"count", 1},
                      {"canceled", false},
                      {"failed", json::Value::array()},
                      {"exported", {{{"name", "IMG_1.CR2"}, {"fingerprint", "f1"}}}}});
  // The export succeeds and the delivery run then fails on the service's answer, whose message
  // ends up in the error text.
  service.fault(
      {{"path", "/api/projects/" + project + "/deliveries"}, {"status", 503}, {"body", {{"message", "maintenance"}}}});
  EXPECT_EQ(run("lightroom_classic_deliver", deliver_args({"u1"})),
            Answer(std::unexpected(std::string("納品一覧に失敗: maintenance"))));
  // The folder is removed before the error is returned.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(record_path()));
}

// Cancelling with no export under way leaves the flag set, and that must not be taken as a cancel
// of the export that follows.
TEST_F(LightroomCommands, CancelAnswersAtOnceAndALeftoverDoesNotStopTheNextExport) {
  EXPECT_EQ(run("lightroom_classic_cancel", json::Value()), Answer("null"));
  // Shows that the flag really is still set when the next delivery starts.
  EXPECT_TRUE(lightroom_classic::EXPORT_CANCEL.load());
  auto folder = export_folder({"IMG_1.jpg"});
  answer_export_with({{"folder", folder.string()},
                      {"count", 1},
                      {"canceled", false},
                      {"failed", json::Value::array()},
                      {"exported", {{{"name", "IMG_1.CR2"}, {"fingerprint", "f1"}}}}});
  auto answer = run("lightroom_classic_deliver", deliver_args({"u1"}));
  ASSERT_TRUE(answer) << answer.error();
  // One photo delivered means that the export ran to its end; a cancel would have answered with
  // zero.
  EXPECT_EQ(json::parse_value(*answer).value()["delivered"], 1);
}

// The focus is asked back only from a Classic that the plan itself started, and also when the plan
// then fails.
TEST_F(LightroomCommands, PlanAsksForFocusOnlyWhenClassicWasClosed) {
  struct Case {
    bool running;
    std::vector<std::string> focus;
  };
  for (const Case& c : {Case{true, {}}, Case{false, {"main"}}}) {
    // A new app for each case, so that focus requests do not add up across them.
    HeadlessApp fresh{host};
    // Set again for each case, because planning with Classic closed starts it on this shared host.
    host.running = c.running;
    // Nobody answers the list request: the plan fails after its wait.
    auto answer = call("lightroom_classic_plan",
                       json::Value{{"apiBase", service.base()},
                                   {"token", token},
                                   {"projectId", project},
                                   {"title", "Wedding"},
                                   {"shotOn", nullptr},
                                   {"sourceFolder", nullptr}},
                       fresh);
    EXPECT_FALSE(answer) << c.running;
    EXPECT_EQ(fresh.focus_requests(), c.focus) << c.running;
  }
  // The host is shared, so this counts both cases: only the one with Classic closed started it.
  EXPECT_EQ(host.started.size(), 1u);

  // A service failure ends the plan before Classic is asked or focused.
  service.fault({{"path", "/api/projects/" + project + "/deliveries"}, {"status", 401}});
  // The optional arguments are left out altogether this time, which is accepted just like null.
  HeadlessApp refused{host};
  EXPECT_EQ(
      call("lightroom_classic_plan",
           json::Value{{"apiBase", service.base()}, {"token", token}, {"projectId", project}, {"title", "Wedding"}},
           refused),
      Answer(std::unexpected(std::string("ログインが必要です(セッションが切れました)"))));
  EXPECT_TRUE(refused.focus_requests().empty());
  // Still the one start from the loop above, so the refused plan did not launch Classic.
  EXPECT_EQ(host.started.size(), 1u);
}

// The project exists but nobody has chosen photos yet, which has to end the command before
// anything is written for the plug-in.
TEST_F(LightroomCommands, SendWithoutASelectionWritesNothing) {
  EXPECT_EQ(run("lightroom_classic_send",
                {{"apiBase", service.base()}, {"token", token}, {"projectId", project}, {"selectionId", nullptr}}),
            Answer(std::unexpected(std::string("セレクト結果はまだ届いていません"))));
  std::error_code ec;
  // is_empty gives false when the folder is missing, so the second half accepts a folder that was
  // never created.
  EXPECT_TRUE(fs::is_empty(host.plugin() / "pending", ec) || !fs::exists(host.plugin() / "pending"));
  // No URL was opened either, so Classic was not called upon.
  EXPECT_TRUE(host.urls.empty());
}

TEST_F(LightroomCommands, SendHandsOverTheAskedSelectionOrTheLatest) {
  // Makes a client's choice through the service's control interface and returns the id of the new
  // selection.
  auto chose = [&](const std::string& selector, const std::string& name) -> std::int64_t {
    return service.control(
        "POST", "/_control/projects/" + project + "/choose",
        {{"selector", selector}, {"photos", {{{"original_filename", name}, {"status", "keep"}}}}})["selection_id"];
  };
  // The id of the older selection is kept, to ask for it by number after a newer one exists.
  const std::int64_t first = chose("花子", "a.jpg");
  chose("太郎", "b.jpg");
  struct Case {
    json::Value selection_id;
    std::string collection;
  };
  // The id picks 花子 although 太郎 chose later, while null picks 太郎 as the latest. The selector's
  // name in the collection tells which of them was sent.
  for (const auto& c : {Case{first, "Wedding - 花子"}, Case{nullptr, "Wedding - 太郎"}}) {
    auto answer = run("lightroom_classic_send", {{"apiBase", service.base()},
                                                 {"token", token},
                                                 {"projectId", project},
                                                 {"selectionId", c.selection_id},
                                                 {"shotOn", nullptr},
                                                 {"sourceFolder", nullptr}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::parse_value(*answer).value()["collection"], c.collection);
  }
  // Both selections wait for the plug-in side by side.
  std::error_code ec;
  // A default-made iterator marks the end, so the distance is the number of entries. Two entries
  // mean that the second send did not overwrite the first.
  EXPECT_EQ(std::distance(fs::directory_iterator(host.plugin() / "pending", ec), fs::directory_iterator()), 2);
}

// Adds a private system bus, on which a fake logind can count the inhibitors that a delivery
// takes.
class LightroomAwake : public LightroomCommands {
 protected:
  testing_support::SystemBus bus_;
};

TEST_F(LightroomAwake, TheDeliveryHoldsTheMachineAwakeAndLetsGoOnEveryWayOut) {
  testing_support::FakeLogind logind(bus_.address());
  auto folder = export_folder({"IMG_1.jpg"});
  // Used by two cases. It stays valid because export_folder makes the same path again in each
  // round.
  const json::Value exported = {{"folder", folder.string()},
                                {"count", 1},
                                {"canceled", false},
                                {"failed", json::Value::array()},
                                {"exported", {{{"name", "IMG_1.CR2"}, {"fingerprint", "f1"}}}}};
  struct Case {
    std::string label;
    json::Value done;
    bool fails_run;
    bool succeeds;
  };
  // The cases cover the returns of the delivery task: success, cancel, nothing exported and a
  // failed run. The last gets a good export and fails only through the service fault.
  const std::vector<Case> cases = {
      {"delivered", exported, false, true},
      {"canceled", {{"count", 0}, {"canceled", true}, {"failed", json::Value::array()}}, false, true},
      {"nothing exported", {{"count", 0}, {"canceled", false}, {"failed", json::Value::array()}}, false, false},
      {"run failed", exported, true, false},
  };
  // The fake logind's list grows over the whole test, so the expected count is 1 after the first
  // case and 4 after the last.
  std::size_t taken = 0;
  for (const auto& c : cases) {
    // A round that reached the delivery has removed the folder, so it is made again before each
    // one.
    export_folder({"IMG_1.jpg"});
    if (c.fails_run) service.fault({{"path", "/api/projects/" + project + "/deliveries"}, {"status", 503}});
    answer_export_with(c.done);
    // Stays at -1 if the hook never runs, which the check for 1 then catches.
    int held_during_export = -1;
    // The copy keeps the answering hook callable from the new one. Since answer_export_with
    // installs a plain hook in each round, the wrappers do not pile up.
    auto previous = host.on_sleep;
    host.on_sleep = [&, previous](TestHost& h) {
      // Read before the answer is written, while the export is certainly still waiting.
      held_during_export = logind.held();
      previous(h);
    };
    EXPECT_EQ(run("lightroom_classic_deliver", deliver_args({"u1"})).has_value(), c.succeeds) << c.label;
    EXPECT_EQ(held_during_export, 1) << c.label;
    EXPECT_EQ(logind.inhibitors().size(), ++taken) << c.label;
    // By the time the command has answered, its lock must be gone, whichever way it ended.
    EXPECT_TRUE(logind.all_released()) << c.label;
    // Keeps a fault of one case from reaching the next.
    service.clear_faults();
  }
}

}  // namespace
}  // namespace commands
