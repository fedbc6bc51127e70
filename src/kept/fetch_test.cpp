#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <set>
#include <thread>

#include "kept/kept_internal.hpp"
#include "platform/platform.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

std::string jpeg_bytes(const std::string& tag) { return "\xFF\xD8" + tag + std::string(4096, 'x') + "\xFF\xD9"; }

// A signed-up photographer with one project on the stand-in, and a fake home.
class KeptFetchTest : public ::testing::Test {
 protected:
  KeptFetchTest() : token(service.sign_up_user()), project(service.create_project(token, "Wedding")) {}

  void deliver_photo(int number, const std::string& original) {
    httplib::Client c(service.base());
    const std::string key = fmt::format("{:04}.jpg", number);
    httplib::Headers headers{
        {"authorization", "Bearer " + token}, {"x-original-filename", original}, {"x-width", "10"}, {"x-height", "10"}};
    auto r =
        c.Put(fmt::format("/api/projects/{}/delivery/{}", project, key), headers, jpeg_bytes(original), "image/jpeg");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }

  std::expected<kept::KeptResult, std::string> fetch() {
    return kept::kept_fetch(
        service.base(), token, project, "Wedding", [this](records::ProgressEvent e) { events.push_back(std::move(e)); },
        [this](const fs::path& p) {
          std::lock_guard lock(saved_lock);
          saved.push_back(p);
          saving_threads.insert(std::this_thread::get_id());
        });
  }

  fs::path kept_folder() const { return home.pictures_folder() / "moravend" / "Wedding"; }

  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kept_folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::FakeHome home;
  testing_support::StandIn service;
  std::string token;
  std::string project;
  std::vector<records::ProgressEvent> events;  // the sink is called under the progress lock
  std::mutex saved_lock;
  std::vector<fs::path> saved;
  std::set<std::thread::id> saving_threads;
};

TEST_F(KeptFetchTest, DownloadsOnlyMissingCopiesOverFourLanes) {
  for (int i = 1; i <= 6; ++i) deliver_photo(i, fmt::format("IMG_{}.jpg", i));
  deliver_photo(7, "img_1.JPG");  // same kept name as IMG_1.jpg: fetched once
  deliver_photo(8, "IMG_8.png");  // kept as IMG_8.jpg, which is already there
  write_file(kept_folder() / "IMG_8.jpg", "mine");
  // Every download waits, so all four lanes are busy before the first ends.
  service.fault({{"path", "/files/"}, {"match", "prefix"}, {"headers_delay_ms", 150}, {"times", 0}});

  auto r = fetch();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->folder, kept_folder().string());
  EXPECT_EQ(r->label, "ピクチャ/moravend/Wedding");
  EXPECT_EQ(r->saved, 6u);
  EXPECT_EQ(r->locked, 0u);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(saving_threads.size(), 4u);
  EXPECT_EQ(read_file(kept_folder() / "IMG_3.jpg"), jpeg_bytes("IMG_3.jpg"));
  EXPECT_EQ(read_file(kept_folder() / "IMG_8.jpg"), "mine") << "an existing copy is left alone";
  EXPECT_EQ(folder_entries().size(), 7u) << "no temporary file is left";

  ASSERT_EQ(events.size(), 6u);
  std::set<std::string> currents;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].stage, "keeping");
    EXPECT_EQ(events[i].done, i + 1);
    EXPECT_EQ(events[i].total, 6u);
    currents.insert(events[i].current);
  }
  EXPECT_EQ(currents,
            (std::set<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg", "IMG_5.jpg", "IMG_6.jpg"}));
  // The caller hears of every copy saved, once, at its final name, so that it
  // can record the copy as delivered.
  std::set<fs::path> heard(saved.begin(), saved.end());
  EXPECT_EQ(heard.size(), saved.size());
  EXPECT_EQ(heard, (std::set<fs::path>{kept_folder() / "IMG_1.jpg", kept_folder() / "IMG_2.jpg",
                                       kept_folder() / "IMG_3.jpg", kept_folder() / "IMG_4.jpg",
                                       kept_folder() / "IMG_5.jpg", kept_folder() / "IMG_6.jpg"}));

  // Run again: nothing is missing, no thread starts, no progress.
  events.clear();
  auto again = fetch();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->saved, 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(KeptFetchTest, LockedDeliveriesCountAsLocked) {
  deliver_photo(1, "a.jpg");
  deliver_photo(2, "b.jpg");
  service.control("POST", "/_control/projects/" + project + "/lock", {{"locked", true}});
  auto r = fetch();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->locked, 2u);
  EXPECT_EQ(r->saved, 0u);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(KeptFetchTest, FailedAndBrokenDownloadsLeaveNoFile) {
  deliver_photo(1, "ok.jpg");
  deliver_photo(2, "refused.jpg");
  deliver_photo(3, "broken.jpg");
  service.fault({{"path", "/files/" + project + "/d/0002.jpg"}, {"status", 500}, {"body", {{"message", "boom"}}}});
  service.fault({{"path", "/files/" + project + "/d/0003.jpg"}, {"body_split", 1000}, {"drop", true}});
  auto r = fetch();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->saved, 1u);
  ASSERT_EQ(r->failed.size(), 2u);
  std::map<std::string, std::string> failed(r->failed.begin(), r->failed.end());
  EXPECT_TRUE(failed.contains("refused.jpg"));
  EXPECT_TRUE(failed.contains("broken.jpg"));
  EXPECT_NE(failed["refused.jpg"].find("boom"), std::string::npos) << failed["refused.jpg"];
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"ok.jpg"}));
}

TEST_F(KeptFetchTest, FailuresBeforeDownloading) {
  service.fault({{"path", "/api/projects/" + project + "/deliveries"}, {"status", 503}});
  auto r = fetch();
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(home.data_folder() / "kept-folders.json")) << "nothing is resolved before the list";

  // No deliveries: the folder is made all the same.
  auto empty = fetch();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->saved, 0u);
  EXPECT_TRUE(fs::is_directory(kept_folder()));

  fs::remove_all(home.pictures_folder());
  write_file(home.pictures_folder() / "moravend", "a file");
  auto blocked = fetch();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "フォルダを作れません: Not a directory (os error 20)");
}

// Two downloads of one project at once (the desktop program's and another's,
// or a delivery's kept copies beside a download) write the same copies at the
// same moments: both save every copy, and no temporary file stays behind,
// neither theirs nor one that a writer killed earlier left.
TEST_F(KeptFetchTest, TwoFetchesAtOnceBothSaveEveryCopy) {
  for (int i = 1; i <= 6; ++i) deliver_photo(i, fmt::format("IMG_{}.jpg", i));
  const fs::path left_by_killed_writer = platform::unique_part_path(kept_folder() / "IMG_1.jpg");
  write_file(left_by_killed_writer, "half");
  // Both lists are read before any download answers, so both fetch all six.
  service.fault({{"path", "/files/"}, {"match", "prefix"}, {"headers_delay_ms", 300}, {"times", 0}});

  std::mutex lock;
  std::vector<fs::path> saved_copies;
  const auto fetch_all = [&] {
    return kept::kept_fetch(service.base(), token, project, "Wedding", nullptr, [&](const fs::path& p) {
      std::lock_guard guard(lock);
      saved_copies.push_back(p);
    });
  };
  std::expected<kept::KeptResult, std::string> first, second;
  {
    std::jthread a([&] { first = fetch_all(); });
    std::jthread b([&] { second = fetch_all(); });
  }
  for (const auto* r : {&first, &second}) {
    ASSERT_TRUE(*r) << r->error();
    EXPECT_EQ((*r)->saved, 6u);
    EXPECT_TRUE((*r)->failed.empty()) << (*r)->failed[0].first << ": " << (*r)->failed[0].second;
  }
  EXPECT_EQ(saved_copies.size(), 12u);
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg",
                                                        "IMG_5.jpg", "IMG_6.jpg"}));
  for (int i = 1; i <= 6; ++i) {
    const std::string name = fmt::format("IMG_{}.jpg", i);
    EXPECT_EQ(read_file(kept_folder() / name), jpeg_bytes(name));
  }
}

}  // namespace
