// A new shoot against the stand-in service, with real photo files: the service
// checks every pack range against the manifest, so a wrong offset, length or
// preview size fails these journeys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "journey_for_test.hpp"
#include "json/json.hpp"
#include "process/process_internal.hpp"

namespace {

using testing_support::EventLog;
using testing_support::make_photo;
using testing_support::Scene;
namespace fs = std::filesystem;

// Runs process_project on folders of generated photos and checks each outcome from several sides:
// the returned result, the progress events, what the service stored and whether a work folder was
// left behind. A run goes from scanning through compressing and creating the project to uploading
// the packs, and the manifest comes last. The failure tests stop it at different points along that
// path and check what remains on the service. Where a fault must strike in the middle of a run,
// the test sets it off from inside the progress sink. The NewShoot fixture supplies the service, a
// signed-up user and default options, which each test changes as it needs.
constexpr std::string_view kHeifText = "HEIF/HEIC decoding is not available in this build";

// Each test gets a fresh fixture and so starts with no projects. The order of the members matters:
// token is made from service, and folder from scene.
class NewShoot : public ::testing::Test {
 protected:
  Scene scene;
  testing_support::StandIn service;
  std::string token = service.sign_up_user();
  fs::path folder = scene.scratch.path() / "shoot";

  // Leaves event_title and shot_on unset. With the default edge of 200, a 640x480 photo becomes
  // 200x150.
  records::ProcessOptions options(std::uint32_t max_edge = 200) const {
    records::ProcessOptions o;
    o.folder = folder.string();
    o.title = "Wedding";
    o.photographer = "Sato";
    o.api_base = service.base();
    o.token = token;
    o.max_edge = max_edge;
    o.quality = 85;
    return o;
  }

  // For runs that fail and so return no project id. It throws on none or several instead of
  // picking one, and a gtest ASSERT could not be used in a function that returns a value.
  std::string only_project_id() const {
    auto list = service.control("GET", "/_control/projects");
    if (list.size() != 1) throw std::runtime_error("expected one project, have " + list.dump());
    return list[0]["project_id"].get<std::string>();
  }

  // Method and path of every service request, in order.
  std::vector<std::string> request_lines() const {
    // Calls to /_control have to stay out of this list: the test below makes one before it expects
    // exactly four lines.
    std::vector<std::string> out;
    for (const auto& r : service.requests())
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
};

TEST_F(NewShoot, PacksAndManifestReachTheServiceWithEveryRangeChecked) {
  make_photo(folder / "a.jpg", 640, 480, 1);
  // Has a supported extension but cannot be decoded, so it takes a place in the numbering and then
  // fails.
  testing_support::write_file(folder / "b.heic", "not decodable here");
  make_photo(folder / "c.png", 480, 640, 2);
  make_photo(folder / "sub" / "d.jpg", 640, 480, 3);
  records::ProcessOptions o = options();
  o.event_title = "Reception";
  o.shot_on = "2024-05-01";
  EventLog log;

  auto result = process::process_project(o, log.sink());
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(result->photo_count, 3u);
  EXPECT_EQ(result->failed, (records::FailureList{{"b.heic", std::string(kHeifText)}}));
  const std::string id = result->project_id;
  auto stored = service.control("GET", "/_control/projects/" + id);
  EXPECT_EQ(stored["photo_count"], 3);
  EXPECT_EQ(stored["shot_on"], "2024-05-01");
  EXPECT_EQ(stored["event_title"], "Reception");
  EXPECT_EQ(stored["packs"], (json::Value{{"p-0001.pack", stored["packs"]["p-0001.pack"]},
                                          {"t-0001.pack", stored["packs"]["t-0001.pack"]}}));
  const json::Value& manifest = stored["manifest"];
  ASSERT_TRUE(manifest.is_object()) << "the service refused the manifest";
  EXPECT_EQ(manifest["schema"], "selects.project/v1");
  EXPECT_EQ(manifest["project_title"], "Wedding");
  EXPECT_EQ(manifest["event_title"], "Reception");
  std::vector<int> indexes;
  // Two sums, because the result counts differently in its two figures: the total covers previews
  // and thumbnails, the average previews alone.
  std::uint64_t preview_sum = 0, all_sum = 0;
  for (const auto& p : manifest["photos"]) {
    indexes.push_back(p["index"].get<int>());
    preview_sum += p["preview_bytes"].get<std::uint64_t>();
    all_sum += p["preview_bytes"].get<std::uint64_t>() + p["thumb_bytes"].get<std::uint64_t>();
    EXPECT_EQ(p["pack_len"], p["preview_bytes"]);
    EXPECT_EQ(p["thumb_pack_len"], p["thumb_bytes"]);
  }
  // Number 2 belongs to b.heic. A failed photo leaves a gap and the later ones are not renumbered,
  // so list position and index differ from here on.
  EXPECT_EQ(indexes, (std::vector<int>{1, 3, 4}));
  // Position 1 holds index 3, and the key follows the index.
  EXPECT_EQ(manifest["photos"][1]["preview_key"], "p/0003.jpg");
  // The long edge of 640 shrinks to 200, so the width becomes 480 * 200 / 640 = 150.
  EXPECT_EQ(manifest["photos"][1]["width"], 150);  // the portrait PNG
  EXPECT_EQ(manifest["photos"][1]["height"], 200);
  EXPECT_EQ(result->total_preview_bytes, all_sum);
  // Divided by the three photos that worked, not by the four files found.
  EXPECT_DOUBLE_EQ(result->avg_preview_kb, static_cast<double>(preview_sum) / 3 / 1024);
  // The source total leaves out b.heic as well.
  EXPECT_EQ(result->total_source_bytes,
            fs::file_size(folder / "a.jpg") + fs::file_size(folder / "c.png") + fs::file_size(folder / "sub/d.jpg"));

  // The manifest goes last because its ranges point into packs the service must already hold.
  EXPECT_EQ(request_lines(),
            (std::vector<std::string>{"POST /api/projects", "PUT /api/projects/" + id + "/pack/p-0001.pack",
                                      "PUT /api/projects/" + id + "/pack/t-0001.pack",
                                      "POST /api/projects/" + id + "/manifest"}));

  auto events = log.events();
  // One scanning event, one per file including the failed one, one per pack and a final one. The
  // check must stop the test on a mismatch, since the lines below index up to 7.
  ASSERT_EQ(events.size(), 1u + 4u + 2u + 1u);
  EXPECT_EQ(events.front(), (records::ProgressEvent{"scanning", 0, 0, ""}));
  // Sets, so the order in which files finish compressing is left open while each count and name
  // must still turn up.
  std::set<std::uint32_t> done;
  std::set<std::string> names;
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(events[i].stage, "compressing");
    EXPECT_EQ(events[i].total, 4u);
    done.insert(events[i].done);
    names.insert(events[i].current);
  }
  EXPECT_EQ(done, (std::set<std::uint32_t>{1, 2, 3, 4}));
  // A file in a subfolder is reported by its bare name: "d.jpg", not "sub/d.jpg".
  EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "b.heic", "c.png", "d.jpg"}));
  EXPECT_EQ(events[5], (records::ProgressEvent{"uploading", 1, 2, "p-0001.pack"}));
  EXPECT_EQ(events[6], (records::ProgressEvent{"uploading", 2, 2, "t-0001.pack"}));
  // The closing count is of files handled, so it is 4 although three photos were made.
  EXPECT_EQ(events[7], (records::ProgressEvent{"done", 4, 4, ""}));

  // The run's own folder is gone; the shared parent stays.
  EXPECT_TRUE(fs::is_directory(scene.temp / "moravend"));
  EXPECT_TRUE(scene.work_folders("moravend").empty());

  auto parsed = json::parse_value(process::serialize_process_result(*result));
  ASSERT_TRUE(parsed);
  // Parsed a second time into a type that keeps the keys as written, because the order of the
  // fields is checked too.
  json::Ordered ordered = json::Ordered::parse(process::serialize_process_result(*result));
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"project_id", "code", "share_url", "photo_count", "failed", "total_source_bytes",
                                      "total_preview_bytes", "avg_preview_kb", "elapsed_secs"}));
  // Each failure is written as a pair in an array, name first, not as an object.
  EXPECT_EQ(ordered["failed"],
            json::Ordered::parse(R"([["b.heic","HEIF/HEIC decoding is not available in this build"]])"));
}

// A pack takes 100 photos, so 150 photos fill one pack and put 50 into a second, for previews and
// thumbnails alike.
TEST_F(NewShoot, PhotoHundredAndOneOpensTheSecondPackOfEachKind) {
  make_photo(scene.scratch.path() / "base.jpg", 64, 48);
  for (int i = 1; i <= 150; ++i) {
    fs::create_directories(folder);
    fs::copy_file(scene.scratch.path() / "base.jpg", folder / fmt::format("IMG_{:04}.jpg", i));
  }
  EventLog log;
  auto result = process::process_project(options(1800), log.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->photo_count, 150u);

  std::vector<std::string> uploads;
  for (const auto& e : log.of_stage("uploading"))
    uploads.push_back(fmt::format("{}/{} {}", e.done, e.total, e.current));
  // Both preview packs go up before the first thumbnail pack, under one running count of four.
  EXPECT_EQ(uploads,
            (std::vector<std::string>{"1/4 p-0001.pack", "2/4 p-0002.pack", "3/4 t-0001.pack", "4/4 t-0002.pack"}));
  auto manifest = service.control("GET", "/_control/projects/" + result->project_id)["manifest"];
  ASSERT_TRUE(manifest.is_object()) << "the service refused the manifest";
  // Position 100 is photo 101, the first in its pack, so its offset starts again at 0. Position
  // 99, checked last, is the other side of that boundary.
  const auto& p101 = manifest["photos"][100];
  EXPECT_EQ(p101["index"], 101);
  EXPECT_EQ(p101["pack_key"], "pk/p-0002.pack");
  EXPECT_EQ(p101["pack_offset"], 0);
  EXPECT_EQ(p101["thumb_pack_key"], "pk/t-0002.pack");
  EXPECT_EQ(p101["thumb_pack_offset"], 0);
  EXPECT_EQ(manifest["photos"][99]["pack_key"], "pk/p-0001.pack");
}

TEST_F(NewShoot, ShotDateGivenIsSentUnchangedElseGuessedFromExif) {
  make_photo(folder / "a.jpg", 64, 48, 1);
  make_photo(folder / "b.jpg", 64, 48, 2);
  // Gives b.jpg a capture time. The run without a given date must find it and send just the day,
  // 2023-04-30.
  ASSERT_EQ(std::system(fmt::format("exiftool -q -overwrite_original '-DateTimeOriginal=2023:04:30 18:00:00' '{}'",
                                    (folder / "b.jpg").string())
                            .c_str()),
            0);
  struct Case {
    std::optional<std::string> given;
    json::Value sent;
  };
  // An empty string counts as given and is sent empty. Guessing happens just when there is no
  // value at all.
  const Case cases[] = {{"2024-05-01", "2024-05-01"}, {"", ""}, {std::nullopt, "2023-04-30"}};
  for (const Case& c : cases) {
    records::ProcessOptions o = options();
    o.shot_on = c.given;
    auto result = process::process_project(o, {});
    ASSERT_TRUE(result) << result.error();
    // Looked up by the result's own id, because each pass adds another project to the same
    // service.
    EXPECT_EQ(service.control("GET", "/_control/projects/" + result->project_id)["shot_on"], c.sent);
  }
}

TEST_F(NewShoot, NothingReachesTheServiceWhenNoPhotoCanBeMade) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // created under the folder; none: no folder at all
    bool folder_exists;
    std::string expected;
  };
  const std::string missing = (scene.scratch.path() / "missing").string();
  // ".hidden.jpg" has a supported extension but is passed over as a hidden file. "y.HEIF" is
  // counted in the 2, so upper-case extensions are recognised, and the message quotes the first
  // failure.
  const Case cases[] = {
      {"missing folder", {}, false, "フォルダが見つかりません: " + missing},
      {"no supported file",
       {"notes.txt", ".hidden.jpg"},
       true,
       "対応画像(JPG/PNG/WebP/HEIC/HEIF/AVIF)が見つかりませんでした"},
      {"every photo fails",
       {"x.heic", "y.HEIF"},
       true,
       "全 2 枚の圧縮に失敗しました(先頭: Some((\"x.heic\", \"HEIF/HEIC decoding is not available in this build\")))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the files and work folders of the previous case have to go
    // first.
    fs::remove_all(folder);
    fs::remove_all(scene.temp / "moravend");
    if (c.folder_exists) fs::create_directories(folder);
    for (const auto& f : c.files) testing_support::write_file(folder / f, "x");
    records::ProcessOptions o = options();
    if (!c.folder_exists) o.folder = missing;
    EventLog log;
    auto result = process::process_project(o, log.sink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    // Not even the project was created: these failures are found before the first request.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(log.of_stage("done").empty());
    // A failed run removes the work folder it made.
    EXPECT_TRUE(scene.work_folders("moravend").empty());
  }
}

TEST_F(NewShoot, ServiceRefusalsEndTheRunAndRemoveTheWorkFolder) {
  make_photo(folder / "a.jpg", 320, 240, 1);
  make_photo(folder / "b.jpg", 320, 240, 2);
  struct Case {
    std::string name;
    json::Value fault;
    std::string expected;
    // Running total over both cases: a refused creation adds nothing, while a refused upload
    // leaves its project behind.
    std::size_t projects_after;
  };
  // The pack path contains a project id that is not known yet, hence the prefix match for the
  // second fault.
  const Case cases[] = {
      {"project creation",
       {{"method", "POST"}, {"path", "/api/projects"}, {"status", 500}, {"body", {{"message", "down for repairs"}}}},
       "プロジェクト作成に失敗: down for repairs",
       0},
      {"pack upload",
       {{"method", "PUT"},
        {"path", "/api/projects/"},
        {"match", "prefix"},
        {"status", 413},
        {"body", {{"message", "too large"}}}},
       "パックアップロード(p-0001.pack)に失敗: too large",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scene.temp / "moravend");
    service.fault(c.fault);
    EventLog log;
    auto result = process::process_project(options(), log.sink());
    // A creation fault left in place would stop the next case before it reached its upload.
    service.clear_faults();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    // An uploading event follows a stored pack, so a refusal of the first pack leaves none.
    EXPECT_TRUE(log.of_stage("uploading").empty());
    EXPECT_TRUE(log.of_stage("done").empty());
    EXPECT_TRUE(scene.work_folders("moravend").empty());
    EXPECT_EQ(service.control("GET", "/_control/projects").size(), c.projects_after);
  }
  EXPECT_EQ(service.control("GET", "/_control/projects").size(), 1u);
}

TEST_F(NewShoot, RefusedManifestLeavesTheProjectWithAllItsPacks) {
  make_photo(folder / "a.jpg", 320, 240);
  EventLog log;
  // The manifest path needs the project id, which exists only once the run is under way. The event
  // for the last pack comes after creation and before the manifest request, so the fault is set
  // there.
  records::ProgressSink sink = [&](records::ProgressEvent e) {
    // Once the last pack is in, the service starts refusing the manifest.
    if (e.stage == "uploading" && e.done == e.total) {
      service.fault({{"method", "POST"},
                     {"path", "/api/projects/" + only_project_id() + "/manifest"},
                     {"status", 400},
                     {"body", {{"message", "manifest rejected"}}}});
    }
    // Forwarded last, because the move gives the event away and the test above still reads its
    // fields.
    log.sink()(std::move(e));
  };
  auto result = process::process_project(options(), sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "manifest登録に失敗: manifest rejected");
  auto stored = service.control("GET", "/_control/projects/" + only_project_id());
  // One preview pack and one thumbnail pack: a refused manifest does not take back what was
  // uploaded.
  EXPECT_EQ(stored["packs"].size(), 2u);
  EXPECT_TRUE(stored["manifest"].is_null());
  EXPECT_TRUE(log.of_stage("done").empty());
  EXPECT_TRUE(scene.work_folders("moravend").empty());
}

TEST_F(NewShoot, ServiceGoingDownMidUploadEndsTheRunWithoutLeavingItsWork) {
  // A second service held by pointer, so it can be destroyed in the middle of a run while the
  // fixture's own stays up. The user must be signed up on this one, as the run sends its token
  // there.
  auto doomed = std::make_unique<testing_support::StandIn>();
  const std::string doomed_token = doomed->sign_up_user();
  make_photo(folder / "a.jpg", 320, 240);
  records::ProcessOptions o = options();
  o.api_base = doomed->base();
  o.token = doomed_token;
  EventLog log;
  records::ProgressSink sink = [&](records::ProgressEvent e) {
    // The first event arrives when p-0001.pack is stored, so the next request, for t-0001.pack,
    // finds no service.
    if (e.stage == "uploading") doomed.reset();
    log.sink()(std::move(e));
  };
  auto result = process::process_project(o, sink);
  ASSERT_FALSE(result);
  // Compares the beginning alone, since the connection error that follows can vary. The wording
  // also differs from a refusal by a service that answers.
  EXPECT_TRUE(result.error().starts_with("パックアップロード失敗(t-0001.pack): ")) << result.error();
  EXPECT_EQ(log.of_stage("uploading").size(), 1u);
  EXPECT_TRUE(log.of_stage("done").empty());
  EXPECT_TRUE(scene.work_folders("moravend").empty());
}

TEST_F(NewShoot, FullDiskWhileWritingAPackEndsWithTheFileSystemText) {
  make_photo(scene.scratch.path() / "base.jpg", 640, 480);
  for (int i = 1; i <= 12; ++i) {
    fs::create_directories(folder);
    fs::copy_file(scene.scratch.path() / "base.jpg", folder / fmt::format("{:02}.jpg", i));
  }
  // Declared outside the block so that the size limit is lifted before the result is checked.
  std::expected<process::ProcessResult, std::string> result;
  {
    // Every preview and thumbnail fits; a pack of twelve does not.
    testing_support::FileSizeLimit limit(96 * 1024);
    // The limit is 98,304 bytes, so twelve previews averaging more than 8,192 bytes no longer fit
    // into one pack file. Error 27 is the system's answer to a write beyond it.
    result = process::process_project(options(320), {});
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_TRUE(scene.work_folders("moravend").empty());
  // The project exists on the service, without packs.
  EXPECT_TRUE(service.control("GET", "/_control/projects/" + only_project_id())["packs"].empty());
}

// More than 9,999 photos: the keys grow a fifth digit, the manifest is over a
// megabyte, and both sides must read it in time proportional to its size.
TEST_F(NewShoot, TenThousandAndTwoPhotosReachFiveDigitKeys) {
  // One small photo copied under many names keeps the set-up quick; each copy
  // is still decoded, encoded, packed and checked by the service on its own.
  const fs::path model = scene.scratch.path() / "model.jpg";
  make_photo(model, 24, 16, 7);
  fs::create_directories(folder);
  // At 100 photos a pack this makes 101 packs of each kind, the last holding two photos.
  constexpr int kPhotos = 10'002;
  // Five digits in every name keep the order by name equal to the order by number.
  for (int i = 1; i <= kPhotos; ++i) fs::copy_file(model, folder / fmt::format("IMG_{:05}.jpg", i));

  EventLog log;
  auto result = process::process_project(options(), log.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->photo_count, static_cast<std::uint32_t>(kPhotos));
  EXPECT_TRUE(result->failed.empty());

  auto client = api::client().value();
  // The first five-digit key, the very last thumbnail and a low number, which stays at four
  // digits. Each is fetched by key, as a client would do it.
  for (const std::string key : {"p/10000.jpg", "t/10002.jpg", "p/0001.jpg"}) {
    auto bytes = api::fetch_file(*client, service.base(), token, result->project_id, key);
    ASSERT_TRUE(bytes) << key << ": " << bytes.error();
    // FF D8 are the first two bytes of a JPEG file, so a range cut at the wrong place would fail
    // here.
    EXPECT_TRUE(bytes->starts_with("\xFF\xD8")) << key;
  }
  auto listed = api::list_projects(service.base(), token);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
