// The new-shoot commands: folder scan order, local thumbnails, the shooting
// date, and the upload's progress events as the UI receives them.
#include <gtest/gtest.h>

#include "api/service_for_test.hpp"
#include "commands/handlers.hpp"
#include "process/images_for_test.hpp"
#include "process/process.hpp"
#include "support/testing.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;

// Encodes a w by h gradient as a JPEG at quality 85. The .value() call throws if encoding fails,
// so a bad fixture stops the test instead of passing empty bytes on.
std::string jpeg(std::uint32_t w, std::uint32_t h) {
  auto bytes = process::encode_jpeg(w, h, testing_support::gradient_pixels(w, h), 85.0f, std::nullopt).value();
  return std::string(bytes.begin(), bytes.end());
}

// The picture size inside a "data:image/jpeg;base64,..." answer.
std::pair<std::uint32_t, std::uint32_t> data_url_size(const std::string& answer_json) {
  const std::string bytes = testing_support::data_url_bytes(answer_json, "image/jpeg");
  // The decoder gets a pointer and length into bytes, so that string has to stay alive until the
  // call has returned.
  auto image =
      process::decode_image_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, "jpg").value();
  return {image.width, image.height};
}

class NewShootCommands : public testing_support::ServiceTest {
 protected:
  // Goes through call() by command name, so argument reading and the JSON form of the answer are
  // tested too. The fixture is built anew for each test, and so is app with its listeners.
  Answer run(std::string_view name, json::Value args) { return call(name, std::move(args), app); }
  HeadlessApp app;
};

// Byte order puts capitals before small letters, and IMG_10 before IMG_9 because '1' is less than
// '9'. The folder part plays no role: sub/IMG_10.JPG stands second, though its path would sort
// after a.jpg.
TEST_F(NewShootCommands, ScanListsSupportedImagesByFileNameBytes) {
  // Each file gets five bytes, which is the "bytes":5 expected in the first row. Three names must
  // drop out: the dot file, the text file and .DS_Store.
  for (const char* name :
       {"IMG_9.jpg", "a.jpg", "B.jpg", "sub/IMG_10.JPG", "x.heic", ".hidden.jpg", "notes.txt", "sub/.DS_Store"})
    testing_support::write_file(dir / "shoot" / name, "12345");
  auto scanned = run("scan_folder", {{"folder", (dir / "shoot").string()}});
  ASSERT_TRUE(scanned) << scanned.error();
  const json::Value rows = json::parse_value(*scanned).value();
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row["file_name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"B.jpg", "IMG_10.JPG", "IMG_9.jpg", "a.jpg", "x.heic"}));
  // Members in declared order.
  EXPECT_TRUE(scanned->starts_with("[{\"path\":" + string_result_to_json((dir / "shoot" / "B.jpg").string()) +
                                   ",\"file_name\":\"B.jpg\",\"bytes\":5}"))
      << *scanned;

  // A dot file with a good extension and a name whose extension merely begins like an image's are
  // both passed over. A folder without images answers an empty list, not an error.
  testing_support::write_file(dir / "hidden" / ".a.jpg", "1");
  testing_support::write_file(dir / "hidden" / "b.gifx", "1");
  EXPECT_EQ(run("scan_folder", {{"folder", (dir / "hidden").string()}}), Answer("[]"));
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(run("scan_folder", {{"folder", missing}}), Answer(std::unexpected("フォルダが見つかりません: " + missing)));
  // A path that exists but is a file gets the same error as a missing folder.
  EXPECT_EQ(run("guess_shot_on", {{"folder", (dir / "shoot" / "a.jpg").string()}}),
            Answer(std::unexpected("フォルダが見つかりません: " + (dir / "shoot" / "a.jpg").string())));
}

TEST_F(NewShootCommands, LocalThumbnailsKeepWithin240) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // The longer side is brought down to 240 and the other follows: 4000x3000 gives 3000 * 240 /
  // 4000 = 180, and 300x1200 gives 300 * 240 / 1200 = 60. 200x100 already fits and must not be
  // enlarged.
  for (const Case& c : std::vector<Case>{{4000, 3000, 240, 180}, {200, 100, 200, 100}, {300, 1200, 60, 240}}) {
    auto path = dir / fmt::format("p{}x{}.jpg", c.w, c.h);
    testing_support::write_file(path, jpeg(c.w, c.h));
    auto thumb = run("local_thumb", {{"path", path.string()}});
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(data_url_size(*thumb), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
  }
  // The content is no image at all, so the HEIC message can rest only on the extension, here in
  // capitals. The folder scan lists .heic files all the same.
  testing_support::write_file(dir / "x.HEIC", "not decoded");
  EXPECT_EQ(run("local_thumb", {{"path", (dir / "x.HEIC").string()}}),
            Answer(std::unexpected(std::string("HEIF/HEIC decoding is not available in this build"))));
  auto missing = run("local_thumb", {{"path", (dir / "none.jpg").string()}});
  EXPECT_FALSE(missing);
}

// A folder whose pictures carry no date is a success with JSON null, so callers must tell that
// apart from the error for a missing folder.
TEST_F(NewShootCommands, ShootingDateFromExifOrNull) {
  testing_support::write_file(dir / "plain" / "a.jpg", jpeg(16, 16));
  EXPECT_EQ(run("guess_shot_on", {{"folder", (dir / "plain").string()}}), Answer("null"));

  testing_support::write_file(dir / "dated" / "a.jpg", jpeg(16, 16));
  testing_support::write_file(dir / "dated" / "b.jpg", jpeg(16, 16));
  // The first file by name has the later date, so the expected 2023-04-03 shows that the earliest
  // date wins. The time 23:59 is dropped without moving the day.
  testing_support::exiftool({"-DateTimeOriginal=2023:04:05 10:00:00", (dir / "dated" / "a.jpg").string()});
  testing_support::exiftool({"-DateTimeOriginal=2023:04:03 23:59:00", (dir / "dated" / "b.jpg").string()});
  EXPECT_EQ(run("guess_shot_on", {{"folder", (dir / "dated").string()}}), Answer("\"2023-04-03\""));
}

// Shared by the listener and the test body. The mutex guards both lists, as reports may arrive on
// other threads than the test's.
struct Events {
  std::mutex mutex;
  std::vector<records::ProgressEvent> list;
  std::vector<std::string> names;
};

TEST_F(NewShootCommands, UploadReportsProgressInOrder) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) testing_support::write_file(dir / "shoot" / name, jpeg(64, 48));
  Events events;
  // The listener holds a reference to the local events while app belongs to the fixture, so no
  // report may arrive once the test body has returned.
  app.listen([&](std::string_view name, std::string_view payload) {
    std::lock_guard lock(events.mutex);
    events.names.emplace_back(name);
    events.list.push_back(json::from_text<records::ProgressEvent>(payload).value());
  });
  // The options sit one level down, under "opts". An explicit null for event_title must be
  // accepted as no value.
  json::Value opts = {{"folder", (dir / "shoot").string()},
                      {"title", "運動会"},
                      {"photographer", "P"},
                      {"api_base", service.base()},
                      {"token", token},
                      {"event_title", nullptr},
                      {"shot_on", "2024-10-01"},
                      {"max_edge", 1800},
                      {"quality", 85}};
  auto done = run("process_project", {{"opts", opts}});
  ASSERT_TRUE(done) << done.error();
  auto result = json::parse_value(*done).value();
  EXPECT_EQ(result["photo_count"], 3);
  EXPECT_TRUE(done->starts_with("{\"project_id\":")) << *done;

  // Taken after the command has answered and held to the end of the test, so the lists cannot
  // change between the checks.
  std::lock_guard lock(events.mutex);
  for (const auto& n : events.names) EXPECT_EQ(n, "compress://progress");
  // One scanning event, three for compressing, at least one for uploading and one done make six.
  ASSERT_GE(events.list.size(), 6u);
  EXPECT_EQ(events.list.front(), (records::ProgressEvent{"scanning", 0, 0, ""}));
  EXPECT_EQ(events.list.back(), (records::ProgressEvent{"done", 3, 3, ""}));
  // Index 0 is the scanning event checked above. This loop stops at the first event of another
  // stage, and the next loop goes on from the same i.
  std::size_t i = 1;
  // A set, because the order in which the pictures are compressed is left open. Repeated reports
  // of one name would also be accepted.
  std::set<std::string> compressed;
  for (; i < events.list.size() && events.list[i].stage == "compressing"; ++i) {
    EXPECT_EQ(events.list[i].total, 3u);
    compressed.insert(events.list[i].current);
  }
  EXPECT_EQ(compressed, (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  std::uint32_t uploaded = 0;
  // Stops short of the last event, which is done. The counter must rise by one with each event, so
  // a skipped or repeated number fails.
  for (; i + 1 < events.list.size(); ++i) {
    EXPECT_EQ(events.list[i].stage, "uploading");
    EXPECT_EQ(events.list[i].done, ++uploaded);
    EXPECT_TRUE(events.list[i].current.ends_with(".pack")) << events.list[i].current;
  }
  EXPECT_GT(uploaded, 0u);
  // Fails if the compressing events ran up to the very end, where i would equal the size of the
  // list.
  EXPECT_EQ(i, events.list.size() - 1);
}

TEST_F(NewShootCommands, FailedOrRefusedUploadsStopTheEvents) {
  testing_support::write_file(dir / "shoot" / "a.jpg", jpeg(64, 48));
  Events events;
  app.listen([&](std::string_view, std::string_view payload) {
    std::lock_guard lock(events.mutex);
    events.list.push_back(json::from_text<records::ProgressEvent>(payload).value());
  });
  json::Value opts = {
      {"folder", (dir / "shoot").string()}, {"photographer", "P"}, {"api_base", service.base()}, {"token", token}};
  // No title: refused before any work.
  EXPECT_EQ(run("process_project", {{"opts", opts}}),
            Answer(std::unexpected(std::string("invalid args `opts` for command `process_project`: missing field "
                                               "`title` in struct ProcessOptions"))));
  // The missing title is found while the arguments are read, so not even the scanning event is
  // sent and the service sees no request.
  EXPECT_TRUE(events.list.empty());
  EXPECT_TRUE(service.requests().empty());

  opts["title"] = "t";
  // Only PUT requests below this path get the 500 answer; the fault leaves other methods alone, so
  // the command can get as far as sending a pack.
  service.fault({{"path", "/api/projects/"},
                 {"match", "prefix"},
                 {"method", "PUT"},
                 {"status", 500},
                 {"body", R"({"message":"disk full"})"}});
  auto failed = run("process_project", {{"opts", opts}});
  ASSERT_FALSE(failed);
  // The message from the service's reply body has to reach the caller within the command's own
  // error text.
  EXPECT_NE(failed.error().find("disk full"), std::string::npos) << failed.error();
  std::lock_guard lock(events.mutex);
  ASSERT_FALSE(events.list.empty());
  // The scan had begun, so its event stays. An uploading event stands for a pack that got through,
  // which is why none may appear here.
  EXPECT_EQ(events.list.front().stage, "scanning");
  for (const auto& e : events.list) EXPECT_NE(e.stage, "done");
  for (const auto& e : events.list) EXPECT_NE(e.stage, "uploading") << "the first pack failed";
}

}  // namespace
}  // namespace commands
