/*
 * Tests the folder plan with scripted service functions, real files in a fake home and clocks that
 * move only when told to. Helpers set the kept and delivered names and write files of a chosen
 * age; a test then plans once or several times and checks counts, lists and the number of fetches.
 * Since snapshots and cache are shared by the whole process, the fixture resets them before and
 * after. The final test checks the JSON form without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "deliver/deliver_internal.hpp"
#include "kept/kept_internal.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::FakeHome;
using testing_support::write_file;
using namespace std::chrono;

// The wall clock's starting value; file ages are set relative to it, which makes the limits exact
// to the millisecond.
constexpr std::int64_t kNow = 1'700'000'000'000;

// A fake home, fixed clocks and a scripted service that counts its fetches.
class PlanTest : public ::testing::Test {
 protected:
  PlanTest() {
    deliver::reset_plan_state();
    service.fetch_selections = [this]() -> std::expected<std::vector<json::Value>, std::string> {
      // Counted before the error check, so failed attempts count too. The deliveries function does
      // not count, which makes one fetch of both parts count as one.
      ++fetches;
      if (selection_error) return std::unexpected(*selection_error);
      return selections;
    };
    service.list_deliveries = [this]() -> std::expected<json::Value, std::string> {
      if (deliveries_error) return std::unexpected(*deliveries_error);
      return deliveries;
    };
  }
  ~PlanTest() override { deliver::reset_plan_state(); }

  // A file last written age_ms before the fake now.
  void put(const fs::path& p, std::int64_t age_ms, const std::string& bytes = "data") {
    write_file(p, bytes);
    // The write comes first, as it would otherwise reset the time.
    fs::last_write_time(p, file_clock::from_sys(system_clock::time_point(milliseconds(kNow - age_ms))));
  }

  void keep(std::initializer_list<std::string> names) {
    json::Value photos = json::Value::array();
    for (const auto& n : names) photos.push_back({{"original_filename", n}, {"status", "keep"}});
    // All names go into a single selection.
    selections = {json::Value{{"photos", photos}}};
  }
  void delivered(std::initializer_list<std::string> names) {
    json::Value list = json::Value::array();
    // The repeated key does no harm here: the plan reads only the names from this list.
    for (const auto& n : names) list.push_back({{"original_filename", n}, {"key", "d/0001.jpg"}});
    deliveries = json::Value{{"deliveries", list}};
  }

  std::expected<deliver::FolderPlan, std::string> plan(const std::optional<fs::path>& folder, bool refresh = false,
                                                       const std::string& project = "p1") {
    std::optional<std::string> text;
    // Leaving the folder out selects the project's kept folder.
    if (folder) text = folder->string();
    return deliver::plan_folder_using(service, clock, project, "Shoot", text, refresh);
  }

  FakeHome home;
  // Atomic because the clocks are read from several threads in the concurrency test.
  std::atomic<std::int64_t> now_ms{kNow};
  std::atomic<long long> mono_s{1000};
  deliver::PlanClock clock{[this] { return now_ms.load(); },
                           [this] { return steady_clock::time_point(seconds(mono_s.load())); }};
  std::atomic<int> fetches{0};
  std::vector<json::Value> selections;
  json::Value deliveries = json::Value::object();
  std::optional<std::string> selection_error;
  std::optional<std::string> deliveries_error;
  deliver::PlanService service;
};

TEST_F(PlanTest, WithoutFolderPlansTheKeptFolderEvenBeforeItExists) {
  keep({"IMG_1.jpg", "IMG_2.jpg"});
  // Differs from the kept name in letter case and extension case, yet has the same stem.
  delivered({"img_1.JPG"});
  auto p = plan(std::nullopt);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->folder, (home.pictures_folder() / "moravend" / "Shoot").string());
  EXPECT_EQ(p->label, "ピクチャ/moravend/Shoot");
  EXPECT_TRUE(p->is_shoot_folder);
  // Planning does not create the folder, though it does register its name, as the last check
  // shows.
  EXPECT_FALSE(p->exists);
  EXPECT_EQ(p->photos, 0u);
  EXPECT_TRUE(p->has_selection);
  EXPECT_EQ(p->missing, (std::vector<std::string>{"IMG_2.jpg"})) << "a delivered stem counts as present";
  EXPECT_EQ(kept::read_kept_folders(home.data_folder() / "kept-folders.json").at("p1"), "Shoot");
}

TEST_F(PlanTest, FilesStillBeingWrittenAreNotStable) {
  const fs::path dir = home.home() / "shoot";
  // One millisecond short of the settling time, beside a file exactly at it.
  put(dir / "young.jpg", 2999);
  put(dir / "settled.jpg", 3000);
  put(dir / "empty.jpg", 60000, "");
  // Negative age: a time in the future counts as settled.
  put(dir / "future.jpg", -50000);
  put(dir / "growing.jpg", 60000);
  auto first = plan(dir);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->writing, 2u);  // young, empty
  // settled, future and growing; with no earlier listing nothing can count as changed.
  EXPECT_EQ(first->new_count, 3u);

  // growing.jpg changes size between plans: written again on this plan, stable on the next.
  put(dir / "growing.jpg", 60000, "more data");
  // Brings young.jpg to 4999 ms, past the limit.
  now_ms += 2000;
  auto second = plan(dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->writing, 2u);  // empty, growing
  EXPECT_EQ(second->photos, 5u);
  auto third = plan(dir);
  ASSERT_TRUE(third);
  // The second plan stored the 9-byte stamp, so growing.jpg now matches it. An empty file stays in
  // writing however old it is.
  EXPECT_EQ(third->writing, 1u);  // empty
  EXPECT_EQ(third->send, (std::vector<std::string>{"future.jpg", "growing.jpg", "settled.jpg", "young.jpg"}));
}

TEST_F(PlanTest, ClassifiesNewEditedDeliveredMissingAndExtra) {
  const fs::path dir = home.home() / "shoot";
  keep({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg"});
  delivered({"img_1.jpg", "IMG_2.jpg", "IMG_4.jpg"});
  put(dir / "IMG_1.JPG", 10000);       // delivered stem, recorded with these values
  put(dir / "sub/IMG_2.jpg", 10000);   // delivered stem, recorded with other values: edited
  put(dir / "IMG_3-edit.jpg", 10000);  // new, stands for kept IMG_3
  put(dir / "stray.jpg", 10000);       // new, matches no kept photo
  // IMG_4 was delivered and its file since deleted: not missing.
  deliver::record_delivered_file("p1", dir / "IMG_1.JPG");
  write_file(dir / "sub/IMG_2.jpg", "edited later");
  // Recorded as size 1 and time 1 while the file has 12 bytes, so the plan takes it for edited.
  deliver::record_delivered_files({"p1", {{"IMG_2.jpg", dir / "sub/IMG_2.jpg", 1, 1}}}, {});
  // The rewrite above made the file's time current; this puts it back to ten seconds before the
  // fake now.
  fs::last_write_time(dir / "sub/IMG_2.jpg",
                      file_clock::from_sys(system_clock::time_point(milliseconds(kNow - 10000))));

  auto p = plan(dir);
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->is_shoot_folder);
  EXPECT_TRUE(p->exists);
  EXPECT_EQ(p->photos, 4u);
  EXPECT_EQ(p->writing, 0u);
  EXPECT_EQ(p->delivered_count, 1u);
  EXPECT_EQ(p->edited_count, 1u);
  EXPECT_EQ(p->new_count, 2u);
  // New and edited files share one list, in the order of the listing.
  EXPECT_EQ(p->send, (std::vector<std::string>{"IMG_3-edit.jpg", "stray.jpg", "sub/IMG_2.jpg"}));
  // IMG_3-edit.jpg is new as well, but it stands for a kept photo and so is not extra.
  EXPECT_EQ(p->extra, (std::vector<std::string>{"stray.jpg"}));
  EXPECT_TRUE(p->missing.empty());

  // Without kept photos nothing is extra and nothing missing.
  selections.clear();
  // Needs the refresh, because the cached entry still holds the kept names.
  auto bare = plan(dir, true);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_selection);
  EXPECT_TRUE(bare->extra.empty());
  EXPECT_TRUE(bare->missing.empty());
  EXPECT_EQ(bare->new_count, 2u);
}

TEST_F(PlanTest, ServiceDataIsCachedForSixHundredSeconds) {
  const fs::path dir = home.home() / "shoot";
  put(dir / "a.jpg", 10000);
  ASSERT_TRUE(plan(dir));
  // The entry is 599 seconds old and still used; one more second expires it.
  mono_s += 599;
  ASSERT_TRUE(plan(dir));
  EXPECT_EQ(fetches, 1);
  mono_s += 1;
  ASSERT_TRUE(plan(dir));
  EXPECT_EQ(fetches, 2) << "600 seconds old is too old";
  ASSERT_TRUE(plan(dir, true));
  EXPECT_EQ(fetches, 3) << "refresh always fetches";
  ASSERT_TRUE(plan(dir, false, "p2"));
  EXPECT_EQ(fetches, 4) << "the cache is per project";
  // Even a delivery without rows drops the entry.
  deliver::record_delivered_files({"p1", {}}, {});
  ASSERT_TRUE(plan(dir));
  EXPECT_EQ(fetches, 5) << "a delivery drops the cached data";
  deliver::record_delivered_file("p1", dir / "a.jpg");
  ASSERT_TRUE(plan(dir));
  EXPECT_EQ(fetches, 5) << "a single kept copy leaves it";
}

TEST_F(PlanTest, DataFetchedBeforeADeliveryIsRecordedIsNotKeptAfterIt) {
  const fs::path dir = home.home() / "shoot";
  put(dir / "IMG_1.jpg", 10000);
  // The plan reads the deliveries list; before it stores what it read, a
  // delivery of IMG_1 ends and is recorded.
  service.list_deliveries = [&]() -> std::expected<json::Value, std::string> {
    // Copied before the delivery is added, so the plan gets a reply that is already out of date.
    json::Value before = deliveries;
    delivered({"IMG_1.jpg"});
    deliver::record_delivered_files(deliver::snapshot_delivery_folder("p1", dir, std::nullopt), {});
    return before;
  };
  auto during = plan(dir);
  ASSERT_TRUE(during);
  // The stale reply has no delivered stem for the photo, so it still looks new.
  EXPECT_EQ(during->new_count, 1u) << "this plan answers with what it read";

  service.list_deliveries = [&]() -> std::expected<json::Value, std::string> { return deliveries; };
  auto after = plan(dir);
  ASSERT_TRUE(after);
  // The drop count rose during the first fetch, so its store did nothing and this plan, though not
  // a refresh, had to fetch.
  EXPECT_EQ(fetches, 2) << "the reply older than the delivery was not cached";
  // The snapshot recorded the file's real size and time, so it counts as delivered rather than
  // edited.
  EXPECT_EQ(after->delivered_count, 1u);
  EXPECT_TRUE(after->send.empty());
  ASSERT_TRUE(plan(dir));
  EXPECT_EQ(fetches, 2) << "the fresh reply is cached again";
}

TEST_F(PlanTest, ServiceFailuresFailThePlanAndCacheNothing) {
  selection_error = "選択の取得に失敗: HTTP 500 Internal Server Error";
  auto p = plan(std::nullopt);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), *selection_error);
  selection_error.reset();
  deliveries_error = "納品一覧に失敗: boom";
  p = plan(std::nullopt);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), *deliveries_error);
  deliveries_error.reset();
  EXPECT_TRUE(plan(std::nullopt));
  // Three plans and three fetches: had either failure left an entry behind, a later plan would not
  // have fetched.
  EXPECT_EQ(fetches, 3);
}

TEST_F(PlanTest, AVanishedFolderPlansAsEmpty) {
  const fs::path dir = home.home() / "shoot";
  keep({"IMG_1.jpg"});
  put(dir / "IMG_1.jpg", 10000);
  auto before = plan(dir);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->new_count, 1u);
  // Removed after a plan, so both a previous listing and cached service data exist.
  fs::remove_all(dir);
  auto after = plan(dir);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->exists);
  EXPECT_EQ(after->photos, 0u);
  EXPECT_TRUE(after->send.empty());
  // With the file gone and nothing delivered, no stem matches the kept photo any more.
  EXPECT_EQ(after->missing, (std::vector<std::string>{"IMG_1.jpg"}));
}

TEST_F(PlanTest, LabelsOfOtherFolders) {
  auto three = plan(fs::path("/Users/me/Shoot"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->label, "/Users/me/Shoot");
  auto five = plan(fs::path("/a/b/c/d/e/"));
  // The trailing slash must not use up one of the three names shown.
  ASSERT_TRUE(five);
  EXPECT_EQ(five->label, "…/c/d/e");
}

TEST_F(PlanTest, PlansRecordsAndResolutionsAtOnceLoseNothing) {
  keep({"IMG_1.jpg"});
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  // Each thread has its own folder, so no other thread's plan alters its previous listing.
  for (int t = 0; t < kThreads; ++t) put(home.home() / fmt::format("f{}", t) / "IMG_1.jpg", 10000);
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const fs::path dir = home.home() / fmt::format("f{}", t);
      for (int i = 0; i < kRounds; ++i) {
        // A new project name per round makes each plan register another kept folder: 6 threads by
        // 15 rounds give 90 entries.
        const std::string project = fmt::format("p{}_{}", t, i);
        auto p = plan(dir, i % 3 == 0, project);
        // The deliveries recorded below belong to another project, so the photo stays new in each
        // round.
        if (!p || p->new_count != 1) ++failures;
        deliver::record_delivered_file("shared", dir / "IMG_1.jpg");
        // All threads write to the same record, where an unguarded read and write back would lose
        // entries.
        deliver::record_delivered_files({"shared", {{"x.jpg", dir / fmt::format("x{}.jpg", i), 1, 1}}}, {});
      }
    });
  }
  // Destroying the threads joins them, so the files are read only after the last write.
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(kept::read_kept_folders(home.data_folder() / "kept-folders.json").size(),
            static_cast<std::size_t>(kThreads * kRounds));
  // Per thread, one path repeated in each round plus 15 different ones: 6 by 16 gives 96.
  EXPECT_EQ(deliver::read_folder_delivered(*deliver::folder_delivered_path("shared")).size(),
            static_cast<std::size_t>(kThreads * (kRounds + 1)));
}

TEST(FolderPlanJson, MembersInOrder) {
  // Values are given in member order, the same order the text below must show.
  deliver::FolderPlan p{"/f", "l", true, true, 3, 1, {"a.jpg"}, 1, 0, 1, {"m.jpg"}, {"e.jpg"}, true};
  EXPECT_EQ(deliver::serialize_folder_plan(p),
            R"({"folder":"/f","label":"l","is_shoot_folder":true,"exists":true,"photos":3,"writing":1,)"
            R"("send":["a.jpg"],"new_count":1,"edited_count":0,"delivered_count":1,"missing":["m.jpg"],)"
            R"("extra":["e.jpg"],"has_selection":true})");
  json::Ordered with = json::Ordered::object();
  deliver::serialize_kept_field(with, kept::KeptResult{"/k", "l", 1, 0, {}});
  EXPECT_EQ(json::compact(with), R"({"kept":{"folder":"/k","label":"l","saved":1,"locked":0,"failed":[]}})");
  json::Ordered without = json::Ordered::object();
  deliver::serialize_kept_field(without, std::nullopt);
  // An absent result is written as null, not left out.
  EXPECT_EQ(json::compact(without), R"({"kept":null})");
}

}  // namespace
