/*
 * Checks the record of delivered files by writing it, reading it back, and comparing the resulting
 * map of path to size and modified time. Each test creates its FakeHome before asking for a record
 * path, because that path resolves inside the fake data folder. Additions then go through the same
 * read, change and rewrite steps as a real delivery. The last two tests run those steps at once,
 * from threads and then from processes, and count the entries to show that no addition was
 * overwritten.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <set>
#include <thread>

#include "deliver/deliver_internal.hpp"
#include "support/child.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::FakeHome;
using testing_support::read_file;
using testing_support::write_file;

TEST(FolderDelivered, RecordPathOnlyForSafeIds) {
  FakeHome home;
  EXPECT_EQ(deliver::folder_delivered_path("ab_C-9"), home.data_folder() / "folder-delivered" / "ab_C-9.json");
  // The explicit length 3 keeps the zero byte inside the last id; without it the string would end
  // at "a" and be a valid id.
  const std::string ids[] = {"", "a b", "a.b", "a/b", "..", "../x", "é", "a\\b", std::string("a\0b", 3)};
  for (const auto& id : ids) {
    EXPECT_FALSE(deliver::folder_delivered_path(id)) << id;
    // The photo has to exist, or record_delivered_file would return at the file size step and the
    // id would not be what stopped it.
    write_file(home.home() / "photo.jpg", "x");
    deliver::record_delivered_file(id, home.home() / "photo.jpg");
    deliver::record_delivered_files({id, {{"photo.jpg", home.home() / "photo.jpg", 1, 2}}}, {});
  }
  EXPECT_FALSE(fs::exists(home.data_folder())) << "recording for an unsafe id writes nothing";
}

TEST(FolderDelivered, WritesCompactAndReadsBack) {
  FakeHome home;
  const fs::path path = *deliver::folder_delivered_path("p1");
  deliver::write_folder_delivered(path, {{"C:\\a.jpg", {12, -5}}});
  EXPECT_EQ(read_file(path), R"({"C:\\a.jpg":[12,-5]})");
  EXPECT_EQ(deliver::read_folder_delivered(path), (deliver::DeliveryRecord{{"C:\\a.jpg", {12, -5}}}));
  EXPECT_FALSE(fs::exists(path.parent_path() / "p1.json.part"));
  // The first record made the data folder, which holds the session too.
  for (const auto& folder : {home.data_folder(), path.parent_path()}) {
    // The mask drops bits outside the ordinary permissions, such as set-group-id, so only owner,
    // group and others are compared.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
}

TEST(FolderDelivered, DamagedRecordReadsEmptyAndIsReplacedWhole) {
  const std::string damaged[] = {
      R"(["a"])",         R"({"a":[1,2)",     R"({"a":[1]})",
      R"({"a":[-1,2]})",  R"({"a":[1.5,2]})", R"({"a":[1,9223372036854775808]})",
      R"({"a":[1,2]} x)", R"({"a":[1,2,3]})", R"({"a":{"s":1}})",
  };
  // One bad entry empties the whole record. For example, 9223372036854775808 is one more than a
  // signed 64-bit time can hold, so stamp_from refuses it.
  for (const auto& bytes : damaged) {
    FakeHome home;
    const fs::path path = *deliver::folder_delivered_path("p1");
    write_file(path, bytes);
    EXPECT_TRUE(deliver::read_folder_delivered(path).empty()) << bytes;
    write_file(home.home() / "new.jpg", "12345");
    deliver::record_delivered_file("p1", home.home() / "new.jpg");
    auto record = deliver::read_folder_delivered(path);
    // Stops here on a wrong count, because begin() of an empty record must not be dereferenced
    // below.
    ASSERT_EQ(record.size(), 1u) << bytes;
    EXPECT_EQ(record.begin()->first, (home.home() / "new.jpg").string());
    EXPECT_EQ(record.begin()->second.first, 5u);
  }
  FakeHome home;
  const fs::path path = *deliver::folder_delivered_path("p1");
  // Both numbers of the first pair sit at the limits of their 64-bit types and still parse; the
  // repeated key then takes the later pair.
  write_file(path, R"({"a":[18446744073709551615,-9223372036854775808],"a":[1,2]})");
  EXPECT_EQ(deliver::read_folder_delivered(path), (deliver::DeliveryRecord{{"a", {1, 2}}}));
}

TEST(FolderDelivered, RecordDeliveredFilesSkipsFailedNamesOnly) {
  FakeHome home;
  const fs::path dir = home.home() / "shoot";
  // None of these photos exist on disk: record_delivered_files takes size and time from the
  // snapshot rows.
  deliver::DeliverySnapshot snapshot{
      "p1",
      {{"a.jpg", dir / "a.jpg", 10, 100}, {"b.jpg", dir / "b.jpg", 20, 200}, {"c.jpg", dir / "sub/c.jpg", 30, 300}}};
  // Names are compared whole, so "a.jpg (thumb)" matches no row and a.jpg is still recorded, while
  // b.jpg is left out.
  deliver::record_delivered_files(snapshot, {{"b.jpg", "HTTP 500"}, {"a.jpg (thumb)", "thumb failed"}});
  EXPECT_EQ(
      deliver::read_folder_delivered(*deliver::folder_delivered_path("p1")),
      (deliver::DeliveryRecord{{(dir / "a.jpg").string(), {10, 100}}, {(dir / "sub/c.jpg").string(), {30, 300}}}));
  // Recording one path again keeps the later values.
  deliver::record_delivered_files({"p1", {{"a.jpg", dir / "a.jpg", 11, 111}}}, {});
  EXPECT_EQ(deliver::read_folder_delivered(*deliver::folder_delivered_path("p1")).at((dir / "a.jpg").string()),
            (deliver::FileStamp{11, 111}));
}

TEST(FolderDelivered, ConcurrentAdditionsAreAllKept) {
  FakeHome home;
  constexpr int kThreads = 6;
  constexpr int kPerThread = 20;
  const fs::path dir = home.home() / "kept";
  for (int t = 0; t < kThreads; ++t) {
    // on_kept_file_saved skips a missing file silently, which would make the final count too low.
    for (int i = 0; i < kPerThread; ++i) write_file(dir / fmt::format("{}_{}.jpg", t, i), "x");
  }
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads still run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Even threads add single files and odd ones add snapshots, so both ways in compete for
        // the same record.
        if (t % 2 == 0) {
          deliver::on_kept_file_saved("p1", dir / fmt::format("{}_{}.jpg", t, i));
        } else {
          deliver::record_delivered_files({"p1", {{"f", dir / fmt::format("{}_{}.jpg", t, i), 1, 1}}}, {});
        }
      }
    });
  }
  // Destroying a jthread joins it, so all 120 additions are finished before the record is read.
  threads.clear();
  EXPECT_EQ(deliver::read_folder_delivered(*deliver::folder_delivered_path("p1")).size(),
            static_cast<std::size_t>(kThreads * kPerThread));
}

// The desktop program and the command-line program record at the same time:
// every entry of both is kept, and a reader never finds the record empty.
TEST(FolderDelivered, TwoProcessesRecordingAtOnceLoseNothing) {
  FakeHome home;
  constexpr int kPerProcess = 40;
  const fs::path dir = home.home() / "kept";
  for (const char* who : {"desk", "cli"}) {
    for (int i = 0; i < kPerProcess; ++i) write_file(dir / fmt::format("{}_{}.jpg", who, i), "x");
  }
  const fs::path record = *deliver::folder_delivered_path("p1");
  const auto record_all = [&](const char* who) {
    for (int i = 0; i < kPerProcess; ++i) deliver::record_delivered_file("p1", dir / fmt::format("{}_{}.jpg", who, i));
    return std::string("ok");
  };
  const auto race = testing_support::race_children(
      {[&] { return record_all("desk"); }, [&] { return record_all("cli"); }},
      [&] { return !fs::exists(record) || !deliver::read_folder_delivered(record).empty(); });
  EXPECT_EQ(race.texts, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(race.failed_probes, 0) << "empty reads of " << race.probes;
  // The "desk" and "cli" prefixes keep the paths distinct, giving 2 * 40 = 80 entries.
  EXPECT_EQ(deliver::read_folder_delivered(record).size(), static_cast<std::size_t>(2 * kPerProcess));
  EXPECT_EQ(testing_support::names_in(record.parent_path()), std::set<std::string>{"p1.json"})
      << "no temporary file is left";
}

}  // namespace
