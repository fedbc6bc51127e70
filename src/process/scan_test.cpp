/*
 * Builds small folder trees on disk and checks which files scan_folder returns, in what order and
 * with what path text. Most tests go through the whole scan, while the walk, the sort, the
 * per-entry filter and the extension check are also called directly where a case needs them alone.
 * Results are mostly compared as lists of file names, so a missing, extra or misplaced row shows
 * up in one comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/walk_for_test.hpp"
#include "process/process_internal.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Keeps row order and repeated names, so comparing the result checks sorting and duplicates as
// well as membership.
std::vector<std::string> names(const std::vector<records::ScanEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.file_name);
  return out;
}

TEST(ScanFolder, KeepsPhotosByNameAndExtensionOnly) {
  TempDir dir;
  // The dot in .cache is allowed because the leading-dot rule looks at the file name alone. The
  // five bytes written to each file are what the size check below expects.
  for (const char* kept : {"photo.JPG", "a.Jpeg", "sub/sub/x.webp", ".cache/y.png", "p.heic"}) {
    fs::create_directories((dir / kept).parent_path());
    write_file(dir / kept, "12345");
  }
  // ".jpg" is refused for its leading dot even though its extension is accepted.
  for (const char* skipped : {".hidden.jpg", ".jpg", "photo", "photo.jpg.bak", "photo.tiff", "a.jpe", "b."}) {
    write_file(dir / skipped, "x");
  }
  // A folder with a photo's name must not be listed, since only regular files count. Following the
  // links below would add link.jpg and list x.webp twice.
  fs::create_directories(dir / "x.jpg");
  fs::create_symlink(dir / "photo.JPG", dir / "link.jpg");
  fs::create_directory_symlink(dir / "sub", dir / "linked-sub");

  auto rows = process::scan_folder(dir.path().string());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"a.Jpeg", "p.heic", "photo.JPG", "x.webp", "y.png"}));
  const auto heic = std::find_if(rows->begin(), rows->end(), [](auto& r) { return r.file_name == "p.heic"; });
  EXPECT_EQ(heic->bytes, 5u);
  EXPECT_EQ(heic->path, (dir / "p.heic").string());
  const auto webp = std::find_if(rows->begin(), rows->end(), [](auto& r) { return r.file_name == "x.webp"; });
  EXPECT_EQ(webp->path, (dir / "sub/sub/x.webp").string());
}

TEST(ScanFolder, SortsByBytesAndKeepsWalkOrderForEqualNames) {
  TempDir dir;
  // Bytes decide the order, not numbers or letter case: '1' sorts before '2', so IMG_10 precedes
  // IMG_2, and 'Z' precedes 'a'.
  for (const char* f : {"IMG_2.jpg", "IMG_10.jpg", "a.jpg", "Z.jpg", "one/DSC_0001.jpg", "two/DSC_0001.jpg"}) {
    fs::create_directories((dir / f).parent_path());
    write_file(dir / f, "x");
  }
  // The order in which one/ and two/ are visited is up to the file system, so it is taken from an
  // unsorted walk instead of being fixed here.
  const auto walked = process::collect_scan_entries(dir.path());
  std::vector<std::string> dsc_walk_order;
  for (const auto& r : walked) {
    if (r.file_name == "DSC_0001.jpg") dsc_walk_order.push_back(r.path);
  }
  auto rows = process::scan_folder(dir.path().string());
  ASSERT_TRUE(rows);
  EXPECT_EQ(names(*rows),
            (std::vector<std::string>{"DSC_0001.jpg", "DSC_0001.jpg", "IMG_10.jpg", "IMG_2.jpg", "Z.jpg", "a.jpg"}));
  EXPECT_EQ((*rows)[0].path, dsc_walk_order[0]);
  EXPECT_EQ((*rows)[1].path, dsc_walk_order[1]);

  // Sorting by path would put a/x.jpg first. The stable sort on file name moves w.jpg to the front
  // and leaves the two equal names as they were given.
  std::vector<records::ScanEntry> same{{"b/x.jpg", "x.jpg", 1}, {"a/x.jpg", "x.jpg", 2}, {"w.jpg", "w.jpg", 3}};
  process::sort_scan_entries_by_name(same);
  EXPECT_EQ(same[1].path, "b/x.jpg");
  EXPECT_EQ(same[2].path, "a/x.jpg");
}

TEST(ScanFolder, NameNotValidUtf8) {
  TempDir dir;
  // The bytes 0xff and 0xfe cannot occur in UTF-8. A bad file name drops the row, but a bad folder
  // name does not, because the filter checks only the last path component.
  const std::string bad_folder = "bad\xff";
  fs::create_directories(dir.path() / bad_folder);
  write_file(dir.path() / bad_folder / "in.jpg", "x");
  write_file(dir.path() / "name\xfe.jpg", "x");
  auto rows = process::scan_folder(dir.path().string());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].path, dir.path().string() + "/bad\xEF\xBF\xBD/in.jpg");
  // The path text has U+FFFD where the folder has the byte 0xff, so it no longer names the file on
  // disk and decoding fails.
  EXPECT_FALSE(process::decode_image((*rows)[0].path));
}

TEST(ScanFolder, MissingFolderOrFileFails) {
  TempDir dir;
  write_file(dir / "file.jpg", "x");
  // A regular file fails the same directory check as a missing path and gives the same message; an
  // empty folder succeeds with no rows.
  for (const std::string& arg : {(dir / "missing").string(), (dir / "file.jpg").string()}) {
    auto rows = process::scan_folder(arg);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "フォルダが見つかりません: " + arg);
  }
  fs::create_directory(dir / "empty");
  auto empty = process::scan_folder((dir / "empty").string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ScanFolder, MeetsEveryPhotoOnceWhateverLeadsBack) {
  TempDir dir;
  testing_support::LoopingTree tree(dir.path());
  testing_support::expect_each_photo_once(tree, [&] {
    auto rows = process::scan_folder(tree.root.string());
    // A failed scan returns its error text as the only name, so the comparison can show why it
    // failed.
    return rows ? names(*rows) : std::vector<std::string>{rows.error()};
  });
}

// The paths need not exist, since the file kind and size are passed in. Each refused case breaks
// one rule: not regular, no size, leading dot or unsupported extension.
TEST(ScanFolder, ReadScanEntryFilter) {
  struct Case {
    const char* path;
    bool regular;
    std::optional<std::uint64_t> size;
    bool kept;
  } cases[] = {
      {"/x/a.jpg", true, 3, true},   {"/x/a.jpg", false, 3, false},    {"/x/a.jpg", true, std::nullopt, false},
      {"/x/.a.jpg", true, 3, false}, {"/x/a.png.bak", true, 3, false}, {"/x/a.AVIF", true, 3, true},
  };
  for (const auto& c : cases) {
    const auto row = process::read_scan_entry({c.path, c.regular, c.size});
    EXPECT_EQ(row.has_value(), c.kept) << c.path;
  }
}

// One rule for the scan, the folder listing and the export of approved
// originals: the text after the last "." of the file name.
TEST(ScanFolder, ImagePathTestReadsTheTextAfterTheLastDot) {
  // ".jpg" counts as an image here although the scan drops it as hidden. A dot in a folder name
  // does not count, and a trailing slash leaves an empty file name.
  struct Case {
    const char* path;
    bool image;
  } cases[] = {
      {"a.JPG", true}, {"a.tar.jpg", true},  {"/x/sub/IMG_1.Jpeg", true}, {".jpg", true},      {"a.", false},
      {"a", false},    {"a.jpg.bak", false}, {"x.jpg/a", false},          {"a.jp\xff", false}, {"/x/a.jpg/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(process::is_supported_image_path(c.path), c.image) << c.path;
}

}  // namespace
