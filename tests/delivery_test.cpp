// Delivery runs against the stand-in service with real photo files: stable
// numbers across runs, parallel lanes, per-photo failures, kept copies and the
// delivery record they leave behind.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "deliver/deliver_internal.hpp"
#include "journey_for_test.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "support/program.hpp"

namespace {

using testing_support::EventLog;
using testing_support::make_photo;
using testing_support::Scene;
namespace fs = std::filesystem;

constexpr std::string_view kNothing = "対応する画像が見つかりませんでした";

// The order of the members matters, because they are initialized from top to bottom: token asks
// service, project needs both, and folder needs scene. GoogleTest builds a new fixture for each
// test, so every test starts with an empty project whose first number is 0001.
class Delivery : public ::testing::Test {
 protected:
  Scene scene;
  testing_support::StandIn service;
  std::string token = service.sign_up_user();
  std::string project = service.create_project(token, "Wedding");
  fs::path folder = scene.scratch.path() / "finished";

  // Returns a fresh copy on each call, so a test can change one field for one run without
  // affecting the next. The small max_edge keeps the encoded photos small, and six lanes let
  // uploads overlap unless a test lowers the number.
  deliver::DeliveryOptions options() const {
    deliver::DeliveryOptions o;
    o.folder = folder.string();
    o.project_id = project;
    o.api_base = service.base();
    o.token = token;
    o.lanes = 6;
    o.max_edge = 300;
    o.quality = 85;
    return o;
  }

  // key -> original file name, as the service lists its deliveries.
  std::map<std::string, std::string> delivered_on_service() const {
    std::map<std::string, std::string> out;
    auto reply = api::list_deliveries(service.base(), token, project);
    // Throwing makes the test fail; an empty map here would look like a project without
    // deliveries.
    if (!reply) throw std::runtime_error(reply.error());
    for (const auto& d : (*reply)["deliveries"])
      out[d["key"].get<std::string>()] = d["original_filename"].get<std::string>();
    return out;
  }

  // The delivery keys of the uploads the service received, in arrival order.
  std::vector<std::string> uploaded_keys() const {
    std::vector<std::string> out;
    const std::string prefix = "/api/projects/" + project + "/delivery/";
    for (const auto& r : service.requests()) {
      std::string path = r["path"].get<std::string>();
      // What follows the prefix is kept whole, so a combined upload appears as
      // "0001.jpg/with-thumb" and not as the bare key.
      if (r["method"] == "PUT" && path.starts_with(prefix)) out.push_back(path.substr(prefix.size()));
    }
    return out;
  }

  // The prefix match covers every key of the project, and the delay holds each upload open long
  // enough for those of other lanes to overlap with it.
  void slow_uploads(int ms) const {
    service.fault({{"method", "PUT"},
                   {"path", "/api/projects/" + project + "/delivery/"},
                   {"match", "prefix"},
                   {"headers_delay_ms", ms},
                   {"times", 0}});
  }
};

// Three runs on one project: a first delivery, the same folder unchanged, and an update limited to
// two files. The numbers follow the original file names, so an edited b.png replaces 0002 while
// the new d.jpg takes the next free number, 0004.
TEST_F(Delivery, RepeatedRunsKeepNumbersEditsReplaceNewFilesFollow) {
  make_photo(folder / "a.jpg", 640, 480, 1);
  make_photo(folder / "b.png", 480, 640, 2);
  make_photo(folder / "sub" / "c.jpg", 640, 480, 3);
  EventLog log;
  auto first = deliver::run_delivery(options(), log.sink());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->delivered, 3u);
  EXPECT_TRUE(first->failed.empty());
  EXPECT_FALSE(first->kept);
  EXPECT_EQ(delivered_on_service(), (std::map<std::string, std::string>{
                                        {"d/0001.jpg", "a.jpg"}, {"d/0002.jpg", "b.png"}, {"d/0003.jpg", "c.jpg"}}));
  auto stored = service.control("GET", "/_control/projects/" + project)["deliveries"];
  std::uint64_t stored_bytes = 0;
  for (const auto& d : stored) {
    stored_bytes += d["photo_bytes"].get<std::uint64_t>();
    EXPECT_FALSE(d["thumb_bytes"].is_null()) << d.dump();
  }
  // The total counts the photo bytes as stored and leaves the thumbnails out; the average further
  // down is this total divided by three photos and by 1024.
  EXPECT_EQ(first->total_bytes, stored_bytes);
  for (const auto& d : stored) {
    // The control interface gives the bare key "0002.jpg", while the list of deliveries puts "d/"
    // in front of it.
    if (d["key"] != "0002.jpg") continue;
    EXPECT_EQ(d["width"], 225);  // the portrait PNG at a long edge of 300
    EXPECT_EQ(d["height"], 300);
  }
  EXPECT_DOUBLE_EQ(first->avg_kb, static_cast<double>(stored_bytes) / 3 / 1024);

  auto events = log.events();
  // One scanning event, three for compressing, three for uploading and one for done make eight, at
  // indexes 0, 1 to 3, 4 to 6 and 7. This has to be an ASSERT, since the lines below index into
  // the vector.
  ASSERT_EQ(events.size(), 1u + 3u + 3u + 1u);
  EXPECT_EQ(events[0], (records::ProgressEvent{"scanning", 3, 3, ""}));
  // Compressing counts may arrive in any order, so they are collected in a set: each of 1, 2 and 3
  // must occur, wherever it stands. The uploading counts are checked position by position instead.
  std::set<std::uint32_t> compressed;
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(events[i].stage, "compressing");
    EXPECT_EQ(events[i].total, 3u);
    compressed.insert(events[i].done);
  }
  EXPECT_EQ(compressed, (std::set<std::uint32_t>{1, 2, 3}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[4 + i].stage, "uploading");
    EXPECT_EQ(events[4 + i].done, i + 1);  // rises by one under the lanes' lock
    EXPECT_EQ(events[4 + i].total, 3u);
  }
  EXPECT_EQ(events[7], (records::ProgressEvent{"done", 3, 3, ""}));
  EXPECT_TRUE(scene.work_folders("moravend-delivery").empty());

  // The same folder again: every file keeps its number.
  service.clear_requests();
  auto again = deliver::run_delivery(options(), {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(delivered_on_service().size(), 3u);
  auto keys = uploaded_keys();
  // The lanes run in parallel, so the arrival order is not fixed and only the sorted keys can be
  // compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"0001.jpg/with-thumb", "0002.jpg/with-thumb", "0003.jpg/with-thumb"}));

  // b.png edited, d.jpg new; the run is given just those two.
  const std::string old_b = service.control_bytes("/_control/projects/" + project + "/deliveries/0002.jpg");
  // The same name and size with another seed gives different picture content.
  make_photo(folder / "b.png", 480, 640, 20);
  make_photo(folder / "d.jpg", 640, 480, 4);
  service.clear_requests();
  deliver::DeliveryOptions o = options();
  o.only = std::vector<std::string>{"b.png", "d.jpg"};
  auto update = deliver::run_delivery(o, {});
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->delivered, 2u);
  keys = uploaded_keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"0002.jpg/with-thumb", "0004.jpg/with-thumb"}));
  EXPECT_EQ(delivered_on_service(),
            (std::map<std::string, std::string>{
                {"d/0001.jpg", "a.jpg"}, {"d/0002.jpg", "b.png"}, {"d/0003.jpg", "c.jpg"}, {"d/0004.jpg", "d.jpg"}}));
  EXPECT_NE(service.control_bytes("/_control/projects/" + project + "/deliveries/0002.jpg"), old_b);
}

TEST_F(Delivery, OnlyListMatchesRelativePathsExactly) {
  make_photo(folder / "sub" / "a.jpg", 64, 48);
  struct Case {
    std::vector<std::string> only;
    std::optional<std::uint32_t> delivered;  // none: nothing to deliver
  };
  // Only the path relative to the folder counts, with its exact case: the bare name "a.jpg" does
  // not reach into "sub". An empty list is not the same as no list: it selects nothing, whereas an
  // unset one selects the whole folder.
  const Case cases[] = {
      {{"sub/a.jpg"}, 1},
      {{}, std::nullopt},
      {{"a.jpg"}, std::nullopt},
      {{"SUB/A.JPG"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.only, ",")));
    service.clear_requests();
    deliver::DeliveryOptions o = options();
    o.only = c.only;
    auto result = deliver::run_delivery(o, {});
    if (c.delivered) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->delivered, *c.delivered);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kNothing);
      // The log was cleared for this case, so this shows that the run gives up before it sends its
      // first request.
      EXPECT_TRUE(service.requests().empty());
    }
  }
}

TEST_F(Delivery, SixLanesUploadAtOnceAndFewerGroupsMeanFewerLanes) {
  for (int i = 1; i <= 12; ++i) make_photo(folder / fmt::format("IMG_{:02}.jpg", i), 64, 48, i);
  slow_uploads(300);
  struct Case {
    std::size_t lanes;
    std::optional<std::vector<std::string>> only;
    int expected_overlap;
  };
  // The expected overlap is the smaller of lanes and photo groups, with zero lanes counted as one.
  // Twelve photos on six lanes give 6, three photos on zero lanes give 1, and two photos on six
  // lanes give 2.
  const Case cases[] = {
      {6, std::nullopt, 6},
      {0, std::vector<std::string>{"IMG_01.jpg", "IMG_02.jpg", "IMG_03.jpg"}, 1},
      {6, std::vector<std::string>{"IMG_04.jpg", "IMG_05.jpg"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lanes);
    // Resets the service's highest overlap; otherwise the 6 of the first case would still stand
    // when the later cases expect 1 and 2.
    service.control("DELETE", "/_control/uploads");
    service.clear_requests();
    deliver::DeliveryOptions o = options();
    o.lanes = c.lanes;
    o.only = c.only;
    EventLog log;
    auto result = deliver::run_delivery(o, log.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(service.control("GET", "/_control/uploads")["max_in_flight"], c.expected_overlap);
    auto uploading = log.of_stage("uploading");
    for (std::size_t i = 0; i < uploading.size(); ++i) EXPECT_EQ(uploading[i].done, i + 1);
    EXPECT_EQ(uploading.size(), result->delivered);
    // Every photo exactly once.
    auto keys = uploaded_keys();
    EXPECT_EQ(keys.size(), result->delivered);
    // The set drops duplicates, so equal sizes mean that no key was uploaded twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
  }
}

// The number belongs to the file name without its folder, so both IMG_1.jpg photos go to 0001.jpg.
// They form one group that a single lane works through, which keeps two uploads from writing the
// same key at the same time.
TEST_F(Delivery, SameFileNameInTwoFoldersSharesOneNumberUploadedInTurn) {
  make_photo(folder / "x" / "IMG_1.jpg", 64, 48, 1);
  make_photo(folder / "y" / "IMG_1.jpg", 64, 48, 2);
  make_photo(folder / "IMG_2.jpg", 64, 48, 3);
  slow_uploads(200);
  auto result = deliver::run_delivery(options(), {});
  ASSERT_TRUE(result) << result.error();
  // Three photos count as delivered although the service lists two entries, because the second
  // IMG_1.jpg replaces the first under the shared key.
  EXPECT_EQ(result->delivered, 3u);
  EXPECT_EQ(delivered_on_service(),
            (std::map<std::string, std::string>{{"d/0001.jpg", "IMG_1.jpg"}, {"d/0002.jpg", "IMG_2.jpg"}}));
  // Two groups: never more than two uploads at once, the shared key in turn.
  EXPECT_EQ(service.control("GET", "/_control/uploads")["max_in_flight"], 2);
  auto keys = uploaded_keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "0001.jpg/with-thumb"), 2);
}

TEST_F(Delivery, OneFailingPhotoDoesNotStopTheOthers) {
  for (int i = 1; i <= 4; ++i) make_photo(folder / fmt::format("{}.jpg", i), 64, 48, i);
  testing_support::write_file(folder / "5.heic", "x");
  service.fault({{"method", "PUT"},
                 {"path", "/api/projects/" + project + "/delivery/0002.jpg/with-thumb"},
                 {"status", 500},
                 {"body", {{"message", "disk error"}}}});
  // The status is 200 because the photo itself was accepted; only the body tells that the
  // thumbnail was not stored.
  service.fault({{"method", "PUT"},
                 {"path", "/api/projects/" + project + "/delivery/0003.jpg/with-thumb"},
                 {"status", 200},
                 {"body", {{"thumb", false}, {"thumb_error", "thumb store full"}}}});
  EventLog log;
  auto result = deliver::run_delivery(options(), log.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->delivered, 3u);
  // The compression failure comes first although its name sorts last, followed by the upload
  // failures in file order.
  EXPECT_EQ(result->failed, (records::FailureList{{"5.heic", "HEIF/HEIC decoding is not available in this build"},
                                                  {"2.jpg", "納品アップロード(2.jpg)に失敗: disk error"},
                                                  {"3.jpg (thumb)", "納品サムネ(0003.jpg)に失敗: thumb store full"}}));
  // Four and not five: 5.heic never reaches the upload stage. A refused upload still reports its
  // progress, so the final event reads 3 delivered out of 4 tried.
  EXPECT_EQ(log.of_stage("uploading").size(), 4u);
  EXPECT_EQ(log.events().back(), (records::ProgressEvent{"done", 3, 4, ""}));
}

TEST_F(Delivery, WithoutCombinedUploadsPhotoThenThumbnail) {
  // With this setting off, the run has to send the photo and its thumbnail as two PUT requests to
  // the same key.
  service.control("POST", "/_control/settings", {{"upload_with_thumb", false}});
  make_photo(folder / "a.jpg", 64, 48);
  auto result = deliver::run_delivery(options(), {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->delivered, 1u);
  std::vector<std::string> variants;
  for (const auto& r : service.requests()) {
    // The x-variant header tells the two requests apart; a request without it counts as the photo.
    if (r["method"] == "PUT") variants.push_back(r["headers"].value("x-variant", "photo"));
  }
  EXPECT_EQ(variants, (std::vector<std::string>{"photo", "thumb"}));
  EXPECT_FALSE(service.control_bytes("/_control/projects/" + project + "/deliveries/0001.jpg?variant=thumb").empty());

  // A thumbnail refused after its photo arrived: delivered, with a "(thumb)" entry.
  service.fault({{"method", "PUT"},
                 {"path", "/api/projects/" + project + "/delivery/0001.jpg"},
                 {"times", 1},
                 {"status", 200},
                 {"body", ""}});
  // Both requests use one path, so the two faults work as a sequence: the one above answers the
  // photo once with an empty 200 and is then used up, and this one refuses the thumbnail that
  // follows.
  service.fault({{"method", "PUT"},
                 {"path", "/api/projects/" + project + "/delivery/0001.jpg"},
                 {"status", 507},
                 {"body", {{"message", "no room"}}}});
  auto refused = deliver::run_delivery(options(), {});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->delivered, 1u);
  ASSERT_EQ(refused->failed.size(), 1u);
  EXPECT_EQ(refused->failed[0].first, "a.jpg (thumb)");
}

// Three photos with three fates: a.jpg arrives, b.jpg is refused by the service and c.heic cannot
// be decoded. Only a.jpg may leave a copy and an entry in the delivery record.
TEST_F(Delivery, KeptCopiesAreSavedAndRecordedAsDelivered) {
  make_photo(folder / "a.jpg", 640, 480, 1);
  make_photo(folder / "b.jpg", 640, 480, 2);
  testing_support::write_file(folder / "c.heic", "x");
  service.fault({{"method", "PUT"},
                 {"path", "/api/projects/" + project + "/delivery/0002.jpg/with-thumb"},
                 {"status", 500},
                 {"body", {{"message", "no"}}}});
  const fs::path kept_folder = scene.home.pictures_folder() / "moravend" / "Wedding";
  deliver::DeliveryOptions o = options();
  o.kept_folder = kept_folder;
  auto result = deliver::run_delivery(o, {});
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->kept);
  EXPECT_EQ(result->kept->saved, 1u);
  // Photos that never arrived are not failures of the copying; they are listed in the failures of
  // the delivery itself.
  EXPECT_TRUE(result->kept->failed.empty());
  // Only the photo that arrived has a kept copy, the service's own bytes.
  EXPECT_TRUE(fs::exists(kept_folder / "a.jpg"));
  EXPECT_FALSE(fs::exists(kept_folder / "b.jpg"));
  EXPECT_EQ(testing_support::read_file(kept_folder / "a.jpg"),
            service.control_bytes("/_control/projects/" + project + "/deliveries/0001.jpg"));
  auto record_path = deliver::folder_delivered_path(project);
  ASSERT_TRUE(record_path);
  auto record = deliver::read_folder_delivered(*record_path);
  // The record holds the path of the kept copy, not that of the source photo in the finished
  // folder.
  EXPECT_EQ(record.size(), 1u);
  EXPECT_TRUE(record.contains(platform::path_to_text(kept_folder / "a.jpg")));

  auto text = deliver::serialize_delivery_result(*result);
  EXPECT_NE(text.find(R"("kept":{"folder":)"), std::string::npos) << text;
}

// Files were found here, so this is a result with two failures and not the "nothing to deliver"
// error. With no photo delivered the average must be 0.0, and the kept section is present with a
// count of zero.
TEST_F(Delivery, EveryPhotoFailingToCompressStillGivesAResult) {
  testing_support::write_file(folder / "a.heic", "x");
  testing_support::write_file(folder / "b.avif", "x");
  deliver::DeliveryOptions o = options();
  o.kept_folder = scene.home.pictures_folder() / "moravend" / "Wedding";
  EventLog log;
  auto result = deliver::run_delivery(o, log.sink());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->delivered, 0u);
  EXPECT_EQ(result->avg_kb, 0.0);
  EXPECT_EQ(result->failed.size(), 2u);
  ASSERT_TRUE(result->kept);
  EXPECT_EQ(result->kept->saved, 0u);
  EXPECT_TRUE(log.of_stage("uploading").empty());
  // The total counts photos that were ready for upload, so it is 0 here even though the folder
  // holds two files.
  EXPECT_EQ(log.events().back(), (records::ProgressEvent{"done", 0, 0, ""}));
  EXPECT_TRUE(uploaded_keys().empty());
}

// Each block causes one error and expects its exact text. The request log is not cleared between
// them, so the single check at the end covers all four runs.
TEST_F(Delivery, ErrorsBeforeTheUploads) {
  make_photo(folder / "a.jpg", 64, 48);
  const std::string missing = (scene.scratch.path() / "missing").string();
  {
    deliver::DeliveryOptions o = options();
    o.folder = missing;
    auto result = deliver::run_delivery(o, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "フォルダが見つかりません: " + missing);
  }
  {
    testing_support::TempDir empty;
    deliver::DeliveryOptions o = options();
    o.folder = empty.path().string();
    auto result = deliver::run_delivery(o, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kNothing);
  }
  {
    service.fault({{"method", "GET"},
                   {"path", "/api/projects/" + project + "/deliveries"},
                   {"status", 503},
                   {"body", {{"message", "maintenance"}}}});
    auto result = deliver::run_delivery(options(), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "納品一覧に失敗: maintenance");
  }
  {
    // The work folder's parent is a file: "d" cannot be created.
    testing_support::write_file(scene.temp / "moravend-delivery", "in the way");
    auto result = deliver::run_delivery(options(), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Not a directory (os error 20)");
    fs::remove(scene.temp / "moravend-delivery");
  }
  EXPECT_TRUE(uploaded_keys().empty());
}

TEST_F(Delivery, ServiceGoingDownMidUploadReportsOnlyWhatArrived) {
  // Held by a pointer so that the progress sink can destroy this service in the middle of the run;
  // the fixture's own service plays no part in the delivery.
  auto doomed = std::make_unique<testing_support::StandIn>();
  const std::string doomed_token = doomed->sign_up_user();
  const std::string doomed_project = doomed->create_project(doomed_token);
  for (int i = 1; i <= 3; ++i) make_photo(folder / fmt::format("{}.jpg", i), 64, 48, i);
  deliver::DeliveryOptions o = options();
  o.api_base = doomed->base();
  o.token = doomed_token;
  o.project_id = doomed_project;
  // A single lane fixes the order: 1.jpg has arrived when the sink is called with done equal to 1,
  // and 2.jpg has not been started. With more lanes, other uploads could already be under way when
  // the service stops.
  o.lanes = 1;
  o.kept_folder = scene.home.pictures_folder() / "moravend" / "Down";
  records::ProgressSink sink = [&](records::ProgressEvent e) {
    if (e.stage == "uploading" && e.done == 1) doomed.reset();
  };
  auto result = deliver::run_delivery(o, sink);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->delivered, 1u);
  ASSERT_EQ(result->failed.size(), 2u);
  // The wording differs from that of a refused upload: here no answer came from the service, so
  // there is no message of its own to quote.
  EXPECT_TRUE(result->failed[0].second.starts_with("納品アップロード失敗(2.jpg): ")) << result->failed[0].second;
  EXPECT_EQ(result->kept->saved, 1u);
  EXPECT_TRUE(fs::exists(*o.kept_folder / "1.jpg"));
  EXPECT_FALSE(fs::exists(*o.kept_folder / "2.jpg"));
}

// The photos are 640 x 480 so that their encoded files exceed the limit of 4096 bytes; the writes
// then fail with EFBIG, error 27 on Linux. The sources are made beforehand, and the inner block
// ends the limit before the checks.
TEST_F(Delivery, FullDiskInTheWorkFolderFailsThePhotosNotTheRun) {
  for (int i = 1; i <= 2; ++i) make_photo(folder / fmt::format("{}.jpg", i), 640, 480, i);
  std::expected<deliver::DeliverResult, std::string> result;
  {
    testing_support::FileSizeLimit limit(4096);
    result = deliver::run_delivery(options(), {});
  }
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->delivered, 0u);
  EXPECT_EQ(result->failed, (records::FailureList{{"1.jpg", "File too large (os error 27)"},
                                                  {"2.jpg", "File too large (os error 27)"}}));
  EXPECT_TRUE(uploaded_keys().empty());
  EXPECT_TRUE(delivered_on_service().empty());
}

// The exception leaves the sink in the middle of the upload stage. It has to be caught and turned
// into the returned error, because an exception that escapes a thread's function ends the whole
// process.
TEST_F(Delivery, ALaneThatFailsUnexpectedlyEndsTheRunWithAnError) {
  for (int i = 1; i <= 3; ++i) make_photo(folder / fmt::format("{}.jpg", i), 64, 48, i);
  records::ProgressSink sink = [](records::ProgressEvent e) {
    if (e.stage == "uploading") throw std::runtime_error("sink broke");
  };
  auto result = deliver::run_delivery(options(), sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "アップロード処理で予期しない失敗が起きました: sink broke");
  // A failed run removes the work folder it made.
  EXPECT_TRUE(scene.work_folders("moravend-delivery").empty());
}

// Two deliveries of one project started at once by two programs: the second
// waits for the first (saying so once), numbers after it, and the service ends
// with every photo of both under keys of their own.
TEST_F(Delivery, TwoProgramsDeliveringOneProjectTakeTurns) {
  // The two programs are separate processes and get no token on the command line, so they take it
  // from this saved session. Its base must equal the --api value, or they would refuse to run.
  ASSERT_TRUE(api::save_session({token, "photographer@example.com", "Photographer", service.base()}));
  const fs::path first = scene.scratch.path() / "first";
  const fs::path second = scene.scratch.path() / "second";
  for (int i = 1; i <= 6; ++i) {
    make_photo(first / fmt::format("A_{}.jpg", i), 64, 48, i);
    make_photo(second / fmt::format("B_{}.jpg", i), 64, 48, 10 + i);
  }
  // Slow answers keep the first run inside its lock while the second arrives.
  service.fault({{"path", "/api/projects/" + project + "/deliver"},
                 {"match", "prefix"},
                 {"headers_delay_ms", 300},
                 {"times", 0}});
  // Returns as soon as the program is started, so the second one can start while the first is
  // still running; the pointer keeps each one for its later wait.
  const auto run = [&](const fs::path& photos) {
    return std::make_unique<testing_support::Program>(std::vector<std::string>{
        "deliver", "--api", service.base(), "--folder", photos.string(), "--project", project, "--max-edge", "64"});
  };
  auto a = run(first);
  auto b = run(second);
  const testing_support::Outcome outcome_a = a->wait();
  const testing_support::Outcome outcome_b = b->wait();
  service.clear_faults();
  ASSERT_EQ(outcome_a.code, 0) << outcome_a.err;
  ASSERT_EQ(outcome_b.code, 0) << outcome_b.err;

  const auto delivered = delivered_on_service();
  std::set<std::string> names;
  for (const auto& [key, name] : delivered) names.insert(name);
  // Had both runs read the list before either uploaded, both would have begun at 0001 and
  // overwritten each other, leaving fewer than twelve keys.
  EXPECT_EQ(delivered.size(), 12u) << "every photo has a key of its own";
  EXPECT_EQ(names.size(), 12u);

  const std::string notice = "  同じプロジェクトの別の納品が終わるのを待っています\n";
  const auto notices = [&](const std::string& err) {
    std::size_t n = 0;
    for (auto at = err.find(notice); at != std::string::npos; at = err.find(notice, at + 1)) ++n;
    return n;
  };
  // Either program may get the lock first, so only the sum is certain: one of them waited, and it
  // said so once.
  EXPECT_EQ(notices(outcome_a.err) + notices(outcome_b.err), 1u) << outcome_a.err << outcome_b.err;
}

// Runs for two projects never wait for each other.
TEST_F(Delivery, RunsOfDifferentProjectsDoNotWait) {
  const std::string other = service.create_project(token, "Other");
  for (int i = 1; i <= 2; ++i) make_photo(folder / fmt::format("P_{}.jpg", i), 64, 48, i);
  deliver::DeliveryOptions mine = options();
  deliver::DeliveryOptions theirs = options();
  theirs.project_id = other;
  // The prefix ends in "deliver", so it slows both the list under /deliveries and the uploads
  // under /delivery/, but only for the first project.
  service.fault({{"path", "/api/projects/" + project + "/deliver"},
                 {"match", "prefix"},
                 {"headers_delay_ms", 300},
                 {"times", 0}});
  // Both runs call back into this counter from different threads, so it has to be atomic.
  std::atomic<int> waits{0};
  std::jthread slow([&] { EXPECT_TRUE(deliver::run_delivery(mine, {}, [&] { ++waits; })); });
  // Gives the slow run time to begin; a single delayed answer takes 300 ms, so it should still be
  // busy when the other project's run starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(deliver::run_delivery(theirs, {}, [&] { ++waits; }));
  // Joined before the counter is read, so that a wait reported late by the slow run would still be
  // counted.
  slow.join();
  service.clear_faults();
  EXPECT_EQ(waits, 0);
}

}  // namespace
