// The delivery, folder-plan and kept-copy commands against the stand-in
// service, with real JPEG files, called as the UI calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "api/http.hpp"
#include "api/service_for_test.hpp"
#include "commands/calls_for_test.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "support/system_bus.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::tiny_jpeg;

// The error text when the choice of photos comes out empty.
constexpr std::string_view kNothing = "対応する画像が見つかりませんでした";

// A real JPEG whose pixels depend on the seed, modified a minute ago so that
// the folder plan takes it as finished.
void write_photo(const fs::path& path, int seed) {
  // Three bytes for each of the 16 by 12 pixels, 576 in all.
  std::vector<std::uint8_t> rgb(16 * 12 * 3);
  // The remainder keeps the values between 0 and 250. The first byte is 31 for seed 1 and 62 for
  // seed 2, so photos with different seeds differ in content.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) % 251);
  auto bytes = process::encode_jpeg(16, 12, rgb, 85.0f, std::nullopt).value();
  testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
  // Has to follow the write, which would set the time back to now.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

// Adds to the service fixture an app whose events are collected, and helpers that read back what a
// delivery leaves: the kept copies, the record file and the service's list.
class DeliveryCommands : public testing_support::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    listener_ = app.listen([this](std::string_view event, std::string_view payload) {
      // Listeners run on the emitting thread, and a delivery emits from several, so the list needs
      // the lock. The payload is parsed at once because it is only a view.
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(event, json::parse_value(payload).value());
    });
  }
  void TearDown() override {
    // Must happen before destruction: the event list is declared after the app and so is destroyed
    // before it, while the listener still points at it.
    app.unlisten(listener_);
    ServiceTest::TearDown();
  }

  Answer run(std::string_view name, json::Value args) { return call(name, std::move(args), app); }
  json::Value project_args() const { return {{"apiBase", service.base()}, {"token", token}, {"projectId", project}}; }
  json::Value deliver_args(const fs::path& from, json::Value extra = json::Value::object()) const {
    json::Value a = project_args();
    a["folder"] = from.string();
    a["title"] = "Wedding";
    // Extras are applied last and replace the defaults, so {"title", null} takes the place of
    // "Wedding".
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return a;
  }
  json::Value deliver_ok(const json::Value& args) {
    auto answer = run("deliver_project", args);
    // ASSERT cannot be used in a function that returns a value, so a failure is noted here and the
    // caller gets a null value.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse_value(*answer).value() : json::Value();
  }

  fs::path kept_folder() const { return home.pictures_folder() / "moravend" / "Wedding"; }
  // One file for each project, a JSON object whose keys are the paths of the delivered photos.
  fs::path record_path() const { return home.data_folder() / "folder-delivered" / (project + ".json"); }
  // The recorded paths below the folder, relative to it.
  std::vector<std::string> recorded_below(const fs::path& folder) const {
    std::vector<std::string> out;
    // Before the first delivery there is no record file, which counts as nothing recorded.
    if (!fs::exists(record_path())) return out;
    auto record = json::parse_value(testing_support::read_file(record_path())).value();
    for (auto it = record.begin(); it != record.end(); ++it) {
      fs::path p(it.key());
      // Compares the texts of the paths without touching the disk. Below /t/finished,
      // /t/finished/sub/b.jpg becomes sub/b.jpg, while /t/other/a.jpg becomes ../other/a.jpg and
      // is left out.
      auto rel = p.lexically_relative(folder);
      if (!rel.empty() && !rel.string().starts_with("..")) out.push_back(rel.generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard lock(events_mutex_);
    // Returned as a copy, so callers can loop over it without holding the lock.
    return events_;
  }
  std::vector<std::string> delivered_names() const {
    std::vector<std::string> names;
    // Asks the service directly instead of through a command, which also adds a request to the
    // service's log.
    const json::Value reply = api::list_deliveries(service.base(), token, project).value();
    for (const auto& d : reply["deliveries"]) names.push_back(d["original_filename"]);
    std::sort(names.begin(), names.end());
    return names;
  }
  void upload(const std::string& key, const std::string& name) {
    // Puts a photo on the service without a delivery, so neither a kept copy nor a record entry
    // exists for it yet. The key and the original file name are separate; kept copies go by the
    // name.
    auto client = api::client().value();
    auto photo = file("up.jpg", tiny_jpeg());
    ASSERT_TRUE(api::upload_delivery(*client, service.base(), token, project, key, name, 4, 3, photo));
  }

  HeadlessApp app;
  // Only a path: the folder comes into being with the first photo written below it.
  fs::path finished = dir / "finished";

 private:
  std::uint64_t listener_ = 0;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

// ---- deliver_project -----------------------------------------------------------------

TEST_F(DeliveryCommands, DeliversWithKeptCopiesRecordsAndReports) {
  write_photo(finished / "a.jpg", 1);
  // A photo in a subfolder shows the difference between the two places: its original is recorded
  // as sub/b.jpg, its kept copy lies flat as b.jpg.
  write_photo(finished / "sub" / "b.jpg", 2);
  auto result = deliver_ok(deliver_args(finished));
  EXPECT_EQ(result["project_id"], project);
  EXPECT_EQ(result["delivered"], 2);
  EXPECT_EQ(result["failed"], json::Value::array());
  ASSERT_TRUE(result.contains("kept")) << result.dump();
  EXPECT_EQ(result["kept"]["folder"], kept_folder().string());
  EXPECT_EQ(result["kept"]["label"], "ピクチャ/moravend/Wedding");
  EXPECT_EQ(result["kept"]["saved"], 2);

  EXPECT_EQ(delivered_names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(testing_support::names_in(kept_folder()), (std::set<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(recorded_below(finished), (std::vector<std::string>{"a.jpg", "sub/b.jpg"}));
  // The copies are recorded beside the originals, so two photos make four entries in one record.
  EXPECT_EQ(recorded_below(kept_folder()), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  // Every photo is compressed and uploaded; "done" ends it. The pool's
  // threads report "compressing" as they finish, so those counts may arrive
  // in any order; the uploads count up.
  std::map<std::string, std::vector<std::uint32_t>> done_by_stage;
  for (const auto& [event, payload] : events()) {
    EXPECT_EQ(event, "deliver://progress");
    // Keeps the counts of a stage in order of arrival, which is why the uploads can be checked
    // unsorted.
    done_by_stage[payload["stage"]].push_back(payload["done"]);
  }
  EXPECT_FALSE(done_by_stage["scanning"].empty());
  std::ranges::sort(done_by_stage["compressing"]);
  EXPECT_EQ(done_by_stage["compressing"], (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(done_by_stage["uploading"], (std::vector<std::uint32_t>{1, 2}));
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().second["stage"], "done");

  // list_deliveries hands the service's reply back.
  auto listed = run("list_deliveries", project_args());
  ASSERT_TRUE(listed) << listed.error();
  auto reply = json::parse_value(*listed).value();
  EXPECT_EQ(reply["deliveries"].size(), 2u);
  EXPECT_EQ(reply["upload_with_thumb"], true);
}

TEST_F(DeliveryCommands, FromTheKeptFolderItselfNoCopiesAreMade) {
  // Settles the folder under the same title that deliver_args sends; with another title the
  // command could be looking at a different folder.
  auto resolved = kept::resolve_kept_folder(project, "Wedding").value();
  write_photo(resolved / "a.jpg", 1);
  fs::create_directory_symlink(resolved, dir / "link");
  struct Case {
    std::string label;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"as resolved", resolved.string()},
      {"trailing slash", resolved.string() + "/"},
      {"through a link", (dir / "link").string()},
      {"with a dot step", (resolved.parent_path() / "." / resolved.filename()).string()},
  };
  for (const auto& c : cases) {
    auto args = deliver_args(resolved);
    args["folder"] = c.folder;
    auto result = deliver_ok(args);
    // The same photo is sent again in each round and counts again: deliver_project does not skip
    // what was delivered before.
    EXPECT_EQ(result["delivered"], 1) << c.label;
    EXPECT_FALSE(result.contains("kept")) << c.label << ": " << result.dump();
    // A copy made into its own source folder would show here as an additional name.
    EXPECT_EQ(testing_support::names_in(resolved), (std::set<std::string>{"a.jpg"})) << c.label;
  }
}

TEST_F(DeliveryCommands, WithoutPicturesFolderDeliversWithoutKeptCopies) {
  write_photo(finished / "a.jpg", 1);
  testing_support::ScopedEnv env;
  // Set to an absolute path inside the test home, so the data folder is still found once HOME is
  // gone and only the pictures folder is lost.
  env.set("XDG_DATA_HOME", (home.home() / ".local" / "share").string());
  env.set("HOME", std::nullopt);
  // A null title must be accepted like a missing one.
  auto result = deliver_ok(deliver_args(finished, {{"title", nullptr}}));
  EXPECT_EQ(result["delivered"], 1);
  EXPECT_FALSE(result.contains("kept")) << result.dump();
  EXPECT_EQ(recorded_below(finished), (std::vector<std::string>{"a.jpg"}));
}

TEST_F(DeliveryCommands, FailedPhotosStayOutOfTheRecordByFileName) {
  write_photo(finished / "a" / "x.jpg", 1);
  // Shares its name with the good photo in folder a, so the two can be told apart only by path.
  testing_support::write_file(finished / "b" / "x.jpg", "not a picture");
  write_photo(finished / "c.jpg", 3);
  write_photo(finished / "d.jpg", 4);
  // Every thumbnail is refused: the photos still count as delivered.
  service.fault({{"method", "PUT"},
                 {"path", "/api/projects/" + project + "/delivery/"},
                 {"match", "prefix"},
                 {"times", 0},
                 {"status", 200},
                 {"body", {{"thumb", false}, {"thumb_error", "thumb store full"}}}});
  auto result = deliver_ok(deliver_args(finished));
  // The three real photos count, although their thumbnails were refused; only the broken file does
  // not.
  EXPECT_EQ(result["delivered"], 3);
  std::set<std::string> failed_names;
  // Each failure is a list that begins with the name. Thumbnail trouble appears under the name
  // with " (thumb)" added.
  for (const auto& f : result["failed"]) failed_names.insert(f[0]);
  // The plain x.jpg stands for the broken file, while "x.jpg (thumb)" belongs to its good
  // namesake.
  EXPECT_EQ(failed_names, (std::set<std::string>{"x.jpg", "x.jpg (thumb)", "c.jpg (thumb)", "d.jpg (thumb)"}));
  // The broken x.jpg keeps its good namesake out too; thumbnail trouble does not.
  EXPECT_EQ(recorded_below(finished), (std::vector<std::string>{"c.jpg", "d.jpg"}));
}

TEST_F(DeliveryCommands, OnlyFiltersByRelativePathAndAnEmptyListFails) {
  write_photo(finished / "a.jpg", 1);
  write_photo(finished / "sub" / "b.jpg", 2);
  // An empty list is a choice of no photos, not a missing filter, so it must not deliver the whole
  // folder.
  EXPECT_EQ(run("deliver_project", deliver_args(finished, {{"only", json::Value::array()}})),
            Answer(std::unexpected(std::string(kNothing))));
  EXPECT_FALSE(fs::exists(record_path()));
  EXPECT_TRUE(delivered_names().empty());

  // Names are relative to the delivered folder, with a forward slash; a.jpg stays unsent and
  // unrecorded.
  auto result = deliver_ok(deliver_args(finished, {{"only", {"sub/b.jpg"}}}));
  EXPECT_EQ(result["delivered"], 1);
  EXPECT_EQ(recorded_below(finished), (std::vector<std::string>{"sub/b.jpg"}));
}

TEST_F(DeliveryCommands, ArgumentsAreCheckedInOrderBeforeAnyWork) {
  struct Case {
    std::string command;
    json::Value args;
    std::string key, cause;
  };
  json::Value no_folder = project_args();
  json::Value bad_only = deliver_args(finished, {{"only", "a.jpg"}});
  json::Value plan = project_args();
  plan["refresh"] = "yes";
  // The folder_open row has two faults, a title that is a number and no projectId. The answer
  // names projectId because that is read first.
  const std::vector<Case> cases = {
      {"deliver_project", no_folder, "folder", "command deliver_project missing required key folder"},
      {"deliver_project", bad_only, "only", "invalid type: string \"a.jpg\", expected a sequence"},
      {"folder_plan", plan, "refresh", "invalid type: string \"yes\", expected a boolean"},
      {"folder_open", {{"title", 1}}, "projectId", "command folder_open missing required key projectId"},
      {"kept_status", {{"projectId", project}}, "names", "command kept_status missing required key names"},
      {"kept_fetch",
       {{"apiBase", service.base()}, {"token", token}},
       "projectId",
       "command kept_fetch missing required key projectId"},
      {"list_deliveries", {{"apiBase", service.base()}}, "token", "command list_deliveries missing required key token"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args),
              Answer(std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command, c.cause))))
        << c.command;
  }
  // One look at the end covers the whole table: not one of the rejected calls reached the service.
  EXPECT_TRUE(service.requests().empty());
  // The row with the bad only has a usable folder and title, so this file would exist if the kept
  // folder were settled before the arguments were checked.
  EXPECT_FALSE(fs::exists(home.data_folder() / "kept-folders.json"));
}

// A fixture of its own, so the other delivery tests do without the private bus that sleep
// inhibitors are counted on.
class DeliveryAwake : public DeliveryCommands {
 protected:
  testing_support::SystemBus bus_;
};

// The client's connection error names how long the attempt took ("after 43 ms"),
// which differs between two attempts on a busy machine.
std::string without_elapsed(const std::string& text) {
  // Static, so the pattern is compiled once and not on each call.
  static const std::regex elapsed("after [0-9]+ ms");
  return std::regex_replace(text, elapsed, "after N ms");
}

TEST_F(DeliveryAwake, UnreachableServiceFailsWithTheClientsTextAndLetsGo) {
  // In place before the command runs, so that the inhibitor it takes lands here.
  testing_support::FakeLogind logind(bus_.address());
  write_photo(finished / "a.jpg", 1);
  auto args = deliver_args(finished);
  args["apiBase"] = "http://127.0.0.1:1";
  auto answer = run("deliver_project", args);
  ASSERT_FALSE(answer);
  // The expected text is taken from the client itself, so the test checks that the error is passed
  // on unchanged without fixing its wording.
  auto direct = api::list_deliveries("http://127.0.0.1:1", token, project);
  ASSERT_FALSE(direct);
  EXPECT_EQ(without_elapsed(answer.error()), without_elapsed(direct.error()));
  EXPECT_FALSE(fs::exists(record_path()));
  // One inhibitor was taken and is released again although the delivery failed.
  EXPECT_EQ(logind.inhibitors().size(), 1u);
  EXPECT_TRUE(logind.all_released());

  // kept_fetch holds the machine awake the same way.
  auto fetched = run("kept_fetch", {{"apiBase", "http://127.0.0.1:1"}, {"token", token}, {"projectId", project}});
  ASSERT_FALSE(fetched);
  EXPECT_EQ(without_elapsed(fetched.error()), without_elapsed(direct.error()));
  // The count covers inhibitors taken so far, not those held, so the fetch brings it to two.
  EXPECT_EQ(logind.inhibitors().size(), 2u);
  EXPECT_TRUE(logind.all_released());
}

// ---- folder_plan and folder_open ----------------------------------------------------

TEST_F(DeliveryCommands, FolderPlanAsksTheServiceOnlyWhenItsDataIsStaleOrDropped) {
  write_photo(finished / "a.jpg", 1);
  auto args = project_args();
  args["title"] = "Wedding";
  args["folder"] = finished.string();
  args["refresh"] = false;
  // Reads args by reference, so a change of refresh or folder below takes effect at the next call.
  auto plan = [&] {
    auto answer = run("folder_plan", args);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse_value(*answer).value() : json::Value();
  };
  auto first = plan();
  EXPECT_EQ(first["send"], json::Value({"a.jpg"}));
  EXPECT_EQ(first["new_count"], 1);
  EXPECT_FALSE(service.requests().empty());

  service.clear_requests();
  // The same plan with an empty request log: the service's earlier answer was reused.
  EXPECT_EQ(plan(), first);
  EXPECT_TRUE(service.requests().empty()) << service.requests().dump();

  args["refresh"] = true;
  plan();
  EXPECT_FALSE(service.requests().empty());
  // Back to false, so the requests seen after the delivery cannot be put down to a forced refresh.
  args["refresh"] = false;

  // A delivery drops the project's service data: the next plan asks again and
  // sees the photo delivered.
  deliver_ok(deliver_args(finished));
  // Cleared after the delivery, whose own requests would otherwise hide whether the plan asked
  // again.
  service.clear_requests();
  auto after = plan();
  EXPECT_FALSE(service.requests().empty());
  EXPECT_EQ(after["send"], json::Value::array());
  EXPECT_EQ(after["delivered_count"], 1);

  // A photo just written is still being written.
  testing_support::write_file(finished / "new.jpg", testing_support::read_file(finished / "a.jpg"));
  // write_file leaves the current time on the file, unlike write_photo. It counts among the two
  // photos but is held back from send.
  auto writing = plan();
  EXPECT_EQ(writing["photos"], 2);
  EXPECT_EQ(writing["writing"], 1);
  EXPECT_EQ(writing["send"], json::Value::array());
}

TEST_F(DeliveryCommands, FolderPlanOfANewShootLooksAtTheUnmadeShootFolder) {
  // Neither title nor folder is given, so the plan falls back to the project's own folder under
  // its default name.
  auto args = project_args();
  args["refresh"] = false;
  auto answer = run("folder_plan", args);
  ASSERT_TRUE(answer) << answer.error();
  auto plan = json::parse_value(*answer).value();
  EXPECT_EQ(plan["is_shoot_folder"], true);
  EXPECT_EQ(plan["exists"], false);
  EXPECT_EQ(plan["photos"], 0);
  EXPECT_EQ(plan["send"], json::Value::array());
  // The name is given from the empty title, the folder not made.
  EXPECT_EQ(plan["label"], "ピクチャ/moravend/撮影");
  // Planning does register the name, in contrast to kept_status, yet creates no folder.
  EXPECT_TRUE(fs::exists(home.data_folder() / "kept-folders.json"));
  EXPECT_FALSE(fs::exists(home.pictures_folder() / "moravend" / "撮影"));
}

// An xdg-open stand-in first on PATH that writes its argument to a file.
class OpenerStub {
 public:
  OpenerStub() {
    auto script = dir_ / "bin" / "xdg-open";
    // Written under a temporary name and then renamed, so a reader that sees the file sees the
    // whole path.
    testing_support::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir_ / "opened.tmp").string() +
                                            "\"\nmv \"" + (dir_ / "opened.tmp").string() + "\" \"" +
                                            (dir_ / "opened").string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Put in front of the old value rather than in its place, because the script itself still
    // needs mv.
    env_.set("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  // The path it was started with, or empty after five seconds.
  std::string opened() const {
    // Polled, because the opener is a separate process that may still be writing when the command
    // has answered.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "opened"); ++i) std::this_thread::sleep_for(10ms);
    return testing_support::read_file(dir_ / "opened");
  }

 private:
  // Declared before the environment, so it is destroyed after it and PATH does not point at a
  // removed folder.
  testing_support::TempDir dir_;
  testing_support::ScopedEnv env_;
};

TEST_F(DeliveryCommands, FolderOpenShowsFoldersAndMakesOnlyTheShootFolder) {
  OpenerStub opener;
  fs::create_directories(finished);
  // Made and removed again, so the parent exists and just the last folder is missing.
  fs::remove(finished);
  EXPECT_EQ(run("folder_open", {{"projectId", project}, {"title", "Wedding"}, {"folder", finished.string()}}),
            Answer(std::unexpected(std::string("フォルダが見つかりません"))));
  // A folder named by the caller is not created on the way to the error.
  EXPECT_FALSE(fs::exists(finished));

  // With a null folder the project's own one is meant, and this time it is made before it is
  // opened.
  EXPECT_EQ(run("folder_open", {{"projectId", project}, {"title", "Wedding"}, {"folder", nullptr}}), Answer("null"));
  EXPECT_TRUE(fs::is_directory(kept_folder()));
  EXPECT_EQ(opener.opened(), kept_folder().string());
}

// ---- kept_status and kept_fetch -------------------------------------------------------

TEST_F(DeliveryCommands, KeptStatusNeverRegistersAName) {
  EXPECT_EQ(run("kept_status", {{"projectId", project}, {"title", "Wedding"}, {"names", json::Value::array()}}),
            Answer(R"({"folder":null,"label":"ピクチャ/moravend/Wedding","missing":0})"));
  // Names are compared without regard to case: a.jpg and A.JPG ask for one copy and b.png for
  // another, so two are missing.
  EXPECT_EQ(run("kept_status", {{"projectId", project}, {"names", {"a.jpg", "A.JPG", "b.png"}}}),
            Answer(R"({"folder":null,"label":"ピクチャ/moravend/撮影","missing":2})"));
  EXPECT_FALSE(fs::exists(home.data_folder() / "kept-folders.json"));

  // Once the folder exists its path is answered and copies present are not missing.
  auto folder = kept::resolve_kept_folder(project, "Wedding").value();
  write_photo(folder / "a.jpg", 1);
  // a.jpg now has its copy, which leaves b.png as the one missing.
  auto status = run("kept_status", {{"projectId", project}, {"title", "Wedding"}, {"names", {"a.jpg", "b.png"}}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(json::parse_value(*status).value(),
            json::Value({{"folder", folder.string()}, {"label", "ピクチャ/moravend/Wedding"}, {"missing", 1}}));
}

TEST_F(DeliveryCommands, KeptFetchSavesRecordsAndSkipsWhatIsThere) {
  upload("0001.jpg", "a.jpg");
  upload("0002.jpg", "b.jpg");
  json::Value args = project_args();
  args["title"] = "Wedding";
  auto answer = run("kept_fetch", args);
  ASSERT_TRUE(answer) << answer.error();
  auto result = json::parse_value(*answer).value();
  EXPECT_EQ(result["saved"], 2);
  EXPECT_EQ(result["locked"], 0);
  EXPECT_EQ(recorded_below(kept_folder()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  std::vector<std::uint32_t> done;
  for (const auto& [event, payload] : events()) {
    EXPECT_EQ(event, "keep://progress");
    EXPECT_EQ(payload["stage"], "keeping");
    done.push_back(payload["done"]);
  }
  // Left unsorted: saving reports its counts in order, one event for each file.
  EXPECT_EQ(done, (std::vector<std::uint32_t>{1, 2}));

  // Everything is kept already: no download, no event, still the folder.
  auto before = events().size();
  service.clear_requests();
  auto again = run("kept_fetch", args);
  // Compared as text, which fixes the order of the members too. The path goes through
  // json::compact to get its quotes and escapes.
  EXPECT_EQ(again, Answer(fmt::format(
                       R"({{"folder":{},"label":"ピクチャ/moravend/Wedding","saved":0,"locked":0,"failed":[]}})",
                       json::compact(json::Value(kept_folder().string())))));
  EXPECT_EQ(events().size(), before);
  // The service may still be asked for its list, but no photo file may be fetched.
  for (const auto& r : service.requests()) EXPECT_FALSE(r["path"].get<std::string>().starts_with("/files/"));

  // A locked delivery is counted, not failed.
  upload("0003.jpg", "c.jpg");
  service.control("POST", "/_control/projects/" + project + "/lock", {{"locked", true}});
  // The two earlier photos are already kept, so c.jpg is the one still wanted and the locked count
  // is 1, not 3.
  auto locked = run("kept_fetch", args);
  ASSERT_TRUE(locked) << locked.error();
  auto locked_result = json::parse_value(*locked).value();
  EXPECT_EQ(locked_result["locked"], 1);
  EXPECT_EQ(locked_result["saved"], 0);
  EXPECT_EQ(locked_result["failed"], json::Value::array());
}

}  // namespace
}  // namespace commands
