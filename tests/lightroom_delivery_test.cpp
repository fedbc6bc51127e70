// The delivery plan and the export against the real plug-in in the stand-in
// Lightroom Classic: the list answer, exported JPEG files, progress, a cancel
// and a Classic that goes away mid-export.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lightroom_classic/lightroom_classic.hpp"
#include "lightroom_for_test.hpp"

namespace {

using namespace testing_support;
using testing_support::read_file;

constexpr std::int64_t kShot = 1714558830;  // 2024-05-01T10:20:30Z

json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? *v : json::Value();
}

const char* kSelection =
    R"({"project_id":"P1","project_title":"Wedding","selector":{"name":"Client A"},"photos":[
      {"original_filename":"IMG_0001.JPG","status":"keep","rating":5},
      {"original_filename":"IMG_0002.JPG","status":"keep","rating":4},
      {"original_filename":"IMG_0003.JPG","status":"keep","rating":3},
      {"original_filename":"IMG_0009.JPG","status":"keep"}]})";

class LightroomDelivery : public ::testing::Test {
 protected:
  // Four photos; `render_delay` (Lightroom seconds, scaled by 0.01) slows each
  // render; `selected` are the photos selected in Classic's view.
  void catalogue(double render_delay = 0, const std::vector<std::string>& selected = {}) {
    json::Value catalog{{"photos", json::Value::array()}, {"targetPhotos", json::Value::array()}};
    for (int i = 1; i <= 4; ++i) {
      json::Value p = classic_.photo(fmt::format("u{}", i), fmt::format("IMG_000{}.CR2", i), kShot + i * 60);
      if (render_delay > 0) p["renderDelay"] = render_delay;
      catalog["photos"].push_back(p);
    }
    for (const auto& uuid : selected) catalog["targetPhotos"].push_back(uuid);
    classic_.write_catalog(catalog);
  }

  // Classic running with the plug-in installed before it started.
  void start_with_plugin() {
    ASSERT_TRUE(lightroom_classic::install_plugin(*lightroom_classic::settings_root()));
    classic_.start();
  }

  lightroom_classic::Result<lightroom_classic::ClassicPlan> plan() {
    return lightroom_classic::plan_delivery("P1", "Wedding", {parse(kSelection)}, "2024-05-01", std::nullopt,
                                            parse(R"({"deliveries":[]})"));
  }

  // Progress events in arrival order.
  records::ProgressSink sink() {
    return [this](records::ProgressEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    };
  }

  StandInClassic classic_;
  std::mutex mu_;
  std::vector<records::ProgressEvent> events_;
};

TEST_F(LightroomDelivery, PlanFromTheCollectionThePlugInMade) {
  catalogue();
  start_with_plugin();
  auto sent = lightroom_classic::send_selection(parse(kSelection), "2024-05-01", std::nullopt);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_FALSE(sent->restart_needed);
  ASSERT_TRUE(wait_until([&] { return !classic_.collections().empty(); }));

  auto p = plan();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->source, "collection");
  EXPECT_EQ(p->send, (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(p->new_count, 3u);
  EXPECT_EQ(p->missing, std::vector<std::string>{"IMG_0009"});
  EXPECT_TRUE(p->extra.empty());
  EXPECT_TRUE(p->has_selection);
  EXPECT_TRUE(classic_.entries("requests").empty());
  EXPECT_TRUE(classic_.entries("answers").empty());
}

TEST_F(LightroomDelivery, PlanStartsAClosedClassic) {
  catalogue();
  ASSERT_FALSE(lightroom_classic::is_running());
  auto p = plan();
  ASSERT_TRUE(p) << p.error();
  classic_.wait_for_session();
  // No collection yet: the plug-in matched the kept names.
  EXPECT_EQ(p->source, "selection");
  EXPECT_EQ(p->send, (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_TRUE(classic_.log("url").empty());
}

// A shoot that Classic knows neither by collection nor by kept name: only
// what the photographer selected is offered, and with nothing selected
// nothing at all (Classic itself would give every photo in view).
TEST_F(LightroomDelivery, PlanOfAnUnknownShootOffersOnlyTheSelectedPhotos) {
  const struct {
    std::vector<std::string> selected;
    std::vector<std::string> send;
  } cases[] = {
      {{}, {}},
      {{"u2", "u4"}, {"u2", "u4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected.size());
    catalogue(0, c.selected);
    start_with_plugin();
    auto p = lightroom_classic::plan_delivery(
        "P9", "Elsewhere", {parse(R"({"photos":[{"original_filename":"DSC09999.JPG","status":"keep"}]})")},
        std::nullopt, std::nullopt, parse(R"({"deliveries":[]})"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->source, "selected");
    EXPECT_EQ(p->send, c.send);
    EXPECT_EQ(p->missing, std::vector<std::string>{"DSC09999"});
    classic_.stop();
  }
}

TEST_F(LightroomDelivery, ExportOfThePlannedPhotos) {
  catalogue(40);  // 0.4 s per photo: polls see the progress between photos
  start_with_plugin();
  auto p = plan();
  ASSERT_TRUE(p) << p.error();

  auto done = lightroom_classic::export_photos(p->send, sink());
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->canceled);
  EXPECT_EQ(done->count, 3u);
  ASSERT_TRUE(done->folder);
  const fs::path folder(*done->folder);
  EXPECT_TRUE(folder.filename().string().starts_with("moravend-deliver-")) << *done->folder;
  EXPECT_EQ(folder.parent_path(), classic_.temp());
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}));
  EXPECT_EQ(read_file(folder / "IMG_0001.jpg").substr(0, 2), "\xFF\xD8");
  ASSERT_EQ(done->exported.size(), 3u);
  EXPECT_TRUE(done->exported[0].fingerprint.has_value());

  // From 0 upwards, each `done` once; the last photo's progress may be
  // overtaken by the done answer, which is read first.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front(), (records::ProgressEvent{"exporting", 0, 3, ""}));
  for (std::size_t i = 1; i < events_.size(); ++i) {
    EXPECT_GT(events_[i].done, events_[i - 1].done);
    EXPECT_LE(events_[i].done, 3u);
    EXPECT_EQ(events_[i].total, 3u);
  }
  EXPECT_TRUE(classic_.entries("requests").empty());
  EXPECT_TRUE(classic_.entries("answers").empty());

  // What the delivery then records, and removes.
  testing_support::FakeHome data;
  lightroom_classic::record_classic_delivered("P1", *done, {});
  EXPECT_EQ(lightroom_classic::read_classic_delivered(*lightroom_classic::classic_delivered_path("P1")).size(), 3u);
  lightroom_classic::remove_export_folder(folder);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LightroomDelivery, CancelMidExport) {
  catalogue(50);  // half a second per photo
  start_with_plugin();
  auto p = plan();
  ASSERT_TRUE(p) << p.error();
  auto cancelling = [this](records::ProgressEvent e) {
    if (e.done >= 1) lightroom_classic::EXPORT_CANCEL = true;
    sink()(std::move(e));
  };
  auto done = lightroom_classic::export_photos(p->send, cancelling);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->canceled);
  EXPECT_EQ(done->count, 0u);
  EXPECT_FALSE(done->folder);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(classic_.temp())) left.push_back(e.path());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(classic_.entries("requests").empty());
  EXPECT_TRUE(classic_.entries("answers").empty());
}

TEST_F(LightroomDelivery, ClassicKilledMidExport) {
  catalogue(3000);  // thirty seconds per photo
  start_with_plugin();
  auto p = plan();
  ASSERT_TRUE(p) << p.error();
  FastClock clock(20);  // only the export's waits run fast
  std::thread killer([this] {
    if (wait_until([&] { return !classic_.log("exportSession").empty(); })) classic_.kill_now();
  });
  auto done = lightroom_classic::export_photos(clock, p->send, sink());
  killer.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Adobe Lightroom Classic が閉じました。開いてから、もう一度押してください");
  EXPECT_TRUE(classic_.entries("requests").empty());
}

}  // namespace
