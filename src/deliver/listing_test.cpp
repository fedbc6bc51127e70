/*
 * Checks the folder listing, the map and snapshot built from it, and the folder comparison against
 * real files in temporary directories. Tests write files, link them or set their times, then
 * compare the returned rows with literal values, so walk, filter and order are covered by one
 * call. The comparison tests at the end need no listing; the last of them works in a fake home,
 * since the kept folder is resolved there.
 */
#include <gtest/gtest.h>

#include "deliver/deliver_internal.hpp"
#include "platform/walk_for_test.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> relative_paths(const std::vector<deliver::ListingRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.relative_path);
  return out;
}

TEST(FolderListing, ChoosesImagesAndSortsByRelativePathBytes) {
  TempDir dir;
  // Near misses stand beside accepted names: .a.jpg fails on its leading dot, a.JPG.part and a.txt
  // on the extension, and jpg has none. The dot rule looks at the file name alone, so
  // .hidden/a.jpg stays in.
  for (const char* name : {"sub/b.jpg", "a.jpg", "Z.jpg", ".hidden/a.jpg", ".a.jpg", "a.JPG.part", "a.txt", "jpg",
                           "PHOTO.JPEG", "x.webp", "y.HEIC", "deep/er/c.png"}) {
    write_file(dir / name, "1234");
  }
  // None of these three may add a row: a directory is not a regular file, and sub/b.jpg is
  // expected under its real path only.
  fs::create_directories(dir / "folder.jpg");
  fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
  fs::create_directory_symlink(dir / "sub", dir / "linked-sub");
  const auto rows = deliver::list_folder_images(dir.path());
  // Byte order puts the dot before capitals and capitals before small letters, hence Z.jpg ahead
  // of a.jpg. The index 4 used below depends on this order.
  EXPECT_EQ(relative_paths(rows), (std::vector<std::string>{".hidden/a.jpg", "PHOTO.JPEG", "Z.jpg", "a.jpg",
                                                            "deep/er/c.png", "sub/b.jpg", "x.webp", "y.HEIC"}));
  const auto& deep = rows[4];
  EXPECT_EQ(deep.file_name, "c.png");
  EXPECT_EQ(deep.path, dir.path() / "deep" / "er" / "c.png");
  EXPECT_EQ(deep.size, 4u);
  // The listing leaves the flag false; settling the rows for a plan is what sets it.
  EXPECT_FALSE(deep.stable);

  EXPECT_TRUE(deliver::list_folder_images(dir / "missing").empty());
}

TEST(FolderListing, MeetsEveryPhotoOnceWhateverLeadsBack) {
  TempDir dir;
  testing_support::LoopingTree tree(dir.path());
  testing_support::expect_each_photo_once(tree, [&] {
    std::vector<std::string> names;
    for (const auto& row : deliver::list_folder_images(tree.root)) names.push_back(row.file_name);
    return names;
  });
}

TEST(FolderListing, ModifiedMillisBeforeAndAfter1970) {
  using namespace std::chrono;
  struct Case {
    // The prefixes a to e make the sorted listing come back in table order, which the loop over
    // both by index relies on.
    const char* name;
    system_clock::time_point written;
    std::int64_t millis;
  };
  // Truncated toward zero in both directions, also within a millisecond.
  const Case cases[] = {
      {"a-new.jpg", system_clock::time_point(milliseconds(1'700'000'000'123)), 1'700'000'000'123},
      {"b-old.jpg", system_clock::time_point(milliseconds(-1500)), -1500},
      {"c-just-before.jpg", system_clock::time_point(microseconds(-1999)), -1},
      {"d-just-after.jpg", system_clock::time_point(microseconds(1999)), 1},
      {"e-second-before.jpg", system_clock::time_point(microseconds(-1'000'001)), -1000},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / c.name, "x");
    // Set after the write, which would otherwise replace it with the current time.
    fs::last_write_time(dir / c.name, file_clock::from_sys(c.written));
  }
  const auto rows = deliver::list_folder_images(dir.path());
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].file_name, cases[i].name);
    // For -1999 microseconds the file system holds second -1 and 998'001'000 nanoseconds; rounding
    // those up gives 999, and -1000 + 999 is -1.
    EXPECT_EQ(rows[i].modified, cases[i].millis) << cases[i].name;
    EXPECT_EQ(deliver::modified_millis(cases[i].written), cases[i].millis) << cases[i].name;
  }
}

TEST(FolderListing, SnapshotKeepsOnlyListedRows) {
  TempDir dir;
  write_file(dir / "a.jpg", "1");
  write_file(dir / "sub/a.jpg", "22");
  auto all = deliver::snapshot_delivery_folder("p1", dir.path(), std::nullopt);
  EXPECT_EQ(all.rows.size(), 2u);
  // The filter compares exact text, so SUB/A.JPG matches nothing.
  auto only = deliver::snapshot_delivery_folder("p1", dir.path(), std::vector<std::string>{"sub/a.jpg", "SUB/A.JPG"});
  ASSERT_EQ(only.rows.size(), 1u);
  EXPECT_EQ(only.project_id, "p1");
  EXPECT_EQ(only.rows[0].path, dir.path() / "sub" / "a.jpg");
  EXPECT_EQ(only.rows[0].size, 2u);
  // An empty list keeps no row, whereas no list at all keeps them all.
  EXPECT_TRUE(deliver::snapshot_delivery_folder("p1", dir.path(), std::vector<std::string>{}).rows.empty());
}

TEST(FolderListing, ListingToMapLaterRowWins) {
  std::vector<deliver::ListingRow> rows{{"a.jpg", "a.jpg", "/x/a.jpg", 1, 10, false},
                                        {"a.jpg", "a.jpg", "/y/a.jpg", 2, 20, false}};
  EXPECT_EQ(deliver::listing_to_map(rows), (std::map<std::string, deliver::FileStamp>{{"a.jpg", {2, 20}}}));
}

TEST(SameFolder, ComparesCanonicalOrGivenPaths) {
  TempDir dir;
  fs::create_directories(dir / "Photos");
  fs::create_directories(dir / "x");
  fs::create_directory_symlink(dir / "Photos", dir / "alias");
  const fs::path photos = dir / "Photos";
  struct Case {
    fs::path a, b;
    bool same;
  } cases[] = {
      {photos, photos.string() + "/", true}, {photos, dir.path().string() + "//Photos", true},
      {photos, dir / "alias", true},         {photos, dir / "x/../Photos", true},
      {"/nowhere/x", "/nowhere/x/", true},   {"/nowhere/x", "/nowhere/X", false},
      {photos, dir.path(), false},
  };
  // The /nowhere paths do not exist and can only be compared as given, where letter case counts
  // but a trailing slash does not.
  for (const auto& c : cases) EXPECT_EQ(deliver::is_same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(SameFolder, IsKeptFolderRegistersFirst) {
  testing_support::FakeHome home;
  const fs::path expected = home.pictures_folder() / "moravend" / "Shoot";
  // Asking is enough to register the folder, so the file checked next exists although nothing was
  // saved.
  EXPECT_TRUE(deliver::is_kept_folder("p1", "Shoot", expected));
  EXPECT_TRUE(fs::exists(home.data_folder() / "kept-folders.json"));
  EXPECT_FALSE(deliver::is_kept_folder("p1", "Shoot", home.home()));
}

}  // namespace
