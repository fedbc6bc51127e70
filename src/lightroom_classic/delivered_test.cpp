// The record of delivered Lightroom photos in a moved data folder.
#include <gtest/gtest.h>

#include <thread>

#include "lightroom_classic/lightroom_classic.hpp"
#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "support/testing.hpp"

namespace lightroom_classic {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeHome;
using testing_support::read_file;
using testing_support::write_file;

// record_classic_delivered reads only the exported list, so the other members of the answer keep
// their defaults and the count simply follows the list.
ExportDone exported(std::vector<ExportedPhoto> photos) {
  ExportDone done;
  done.exported = std::move(photos);
  done.count = static_cast<std::uint32_t>(done.exported.size());
  return done;
}

TEST(ClassicDelivered, OnlyPlainProjectIdsHaveARecord) {
  FakeHome home;
  EXPECT_EQ(classic_delivered_path("abc_DEF-1"), home.data_folder() / "classic-delivered" / "abc_DEF-1.json");
  // The third id is spelled with full-width letters: only the ASCII forms of letters make a plain
  // id.
  for (const char* id : {"abc.def", "a/b", "ａｂｃ", "", ".."}) {
    EXPECT_EQ(classic_delivered_path(id), std::nullopt) << id;
    // Without a path this returns before anything is read or written. A write would have created
    // the folder, which is why the folder itself is checked after the loop.
    record_classic_delivered(id, exported({{"A.jpg", "f"}}), {});
  }
  EXPECT_FALSE(fs::exists(home.data_folder() / "classic-delivered")) << "nothing recorded for other ids";
}

TEST(ClassicDelivered, ReadsOnlyObjectsOfTexts) {
  FakeHome home;
  const fs::path path = home.data_folder() / "classic-delivered" / "p.json";
  const struct {
    const char* content;
    // Zero means the record was turned down as a whole. In the third case IMG_1 is a proper text,
    // but the 7 beside it makes the reader return an empty map, not the part it had filled so far.
    std::size_t entries;
  } cases[] = {
      {R"({"IMG_1":"f1","IMG_2":"f2"})", 2},
      {" {\"IMG_1\":\"f1\"}\r\n\t", 1},
      {R"({"IMG_1":"f1","IMG_2":7})", 0},
      {R"({"IMG_1":null})", 0},
      {R"(["IMG_1"])", 0},
      {R"({"IMG_1":"f1"} {})", 0},
      {"{\"IMG_1\":\"\xff\"}", 0},
      {"{\"IMG_\xff\":\"f1\"}", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(read_classic_delivered(path).size(), c.entries) << c.content;
  }
  // A file that cannot be read gives the same empty map as a damaged one, so a caller cannot tell
  // the two apart.
  EXPECT_TRUE(read_classic_delivered(home.data_folder() / "absent.json").empty());
}

TEST(ClassicDelivered, RecordsWhatADeliveryDelivered) {
  struct Case {
    const char* name;
    // Written beforehand only when it has entries; an empty one means the delivery starts with no
    // record file at all.
    ClassicDeliveredMap before;
    std::vector<ExportedPhoto> exported;
    // Pairs of file name and reason. Only the name counts, reduced to its stem and compared
    // exactly: a failed IMG_1.jpg holds back IMG_1, while img_2.jpg does not touch IMG_2.
    records::FailureList failures;
    ClassicDeliveredMap after;
  };
  const Case cases[] = {
      {"new fingerprints are set, others stay",
       {{"OLD", "o"}},
       {{"IMG_1.CR2", "f1"}, {"IMG_2.jpg", "f2"}},
       {},
       {{"OLD", "o"}, {"IMG_1", "f1"}, {"IMG_2", "f2"}}},
      {"a failed upload keeps the previous entry",
       {{"IMG_1", "old"}},
       {{"IMG_1.jpg", "new"}, {"IMG_2.jpg", "f2"}},
       {{"IMG_1.jpg", "HTTP 500"}, {"img_2.jpg", "another stem: letter case counts"}},
       {{"IMG_1", "old"}, {"IMG_2", "f2"}}},
      {"a failed thumbnail still records the photo",
       {{"IMG_1", "old"}},
       {{"IMG_1.jpg", "new"}},
       {{"IMG_1.jpg (thumb)", "thumb failed"}},
       {{"IMG_1", "new"}}},
      {"without a fingerprint the entry goes",
       {{"IMG_1", "old"}, {"IMG_2", "f2"}},
       {{"IMG_1.jpg", std::nullopt}},
       {},
       {{"IMG_2", "f2"}}},
      {"one stem for RAW and JPEG, the later wins",
       {},
       {{"IMG_1.CR2", "raw"}, {"IMG_1.JPG", "jpeg"}},
       {},
       {{"IMG_1", "jpeg"}}},
      {"nothing exported still writes the record", {{"A", "a"}}, {}, {}, {{"A", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A home for each case, so that no case reads the record an earlier one left.
    FakeHome home;
    const fs::path path = *classic_delivered_path("P1");
    if (!c.before.empty()) write_classic_delivered(path, c.before);
    record_classic_delivered("P1", exported(c.exported), c.failures);
    EXPECT_EQ(read_classic_delivered(path), c.after);
    // A missing file also reads as an empty map, so the presence of the file is checked on its
    // own.
    EXPECT_TRUE(fs::exists(path));
  }
}

TEST(ClassicDelivered, DamagedRecordIsReplacedByTheNextDelivery) {
  FakeHome home;
  const fs::path path = *classic_delivered_path("P1");
  // The number makes the whole record read as empty, so the good IMG_1 entry is gone too and the
  // next write holds IMG_3 alone.
  write_file(path, R"({"IMG_1":"f1","IMG_2":3})");
  record_classic_delivered("P1", exported({{"IMG_3.jpg", "f3"}}), {});
  EXPECT_EQ(read_file(path), R"({"IMG_3":"f3"})");
}

TEST(ClassicDelivered, WriteWithoutParentOrOverAFolderLeavesNoTemporary) {
  FakeHome home;
  write_classic_delivered("p.json", {{"A", "a"}});  // no parent folder: nothing
  EXPECT_FALSE(fs::exists("p.json"));
  const fs::path path = home.data_folder() / "classic-delivered" / "P1.json";
  // A folder that is not empty stands where the record belongs, and a file cannot be renamed over
  // it, so the write fails at its last step.
  fs::create_directories(path / "blocker");
  write_classic_delivered(path, {{"A", "a"}});
  // The blocking folder must be the only entry; a temporary file left by the failed write would
  // show up beside it.
  for (const auto& e : fs::directory_iterator(path.parent_path())) EXPECT_EQ(e.path(), path);
}

TEST(ClassicDelivered, ConcurrentWritersLeaveAFileThatParses) {
  FakeHome home;
  const fs::path path = *classic_delivered_path("P1");
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The writer's number is copied because the loop goes on changing it; the path can be shared,
    // as the threads are joined before it goes out of scope.
    writers.emplace_back([&, w] {
      ClassicDeliveredMap map;
      // The four maps have 2000, 4000, 6000 and 8000 entries, so the size of the final record
      // shows whether it is one writer's complete map.
      for (int i = 0; i < 2000 * (w + 1); ++i) map.emplace("IMG_" + std::to_string(i), std::string(40, 'a'));
      for (int i = 0; i < 5; ++i) write_classic_delivered(path, map);
    });
  }
  for (auto& t : writers) t.join();
  const auto record = read_classic_delivered(path);
  // Checked before the remainder: a file that does not parse reads as 0 entries, and 0 % 2000
  // would pass the next line.
  EXPECT_FALSE(record.empty());
  EXPECT_EQ(record.size() % 2000, 0u);
  for (const auto& e : fs::directory_iterator(path.parent_path())) EXPECT_EQ(e.path(), path);
}

}  // namespace
}  // namespace lightroom_classic
