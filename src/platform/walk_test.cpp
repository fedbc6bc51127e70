// Texts that become paths, and the folder walk every module uses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/platform.hpp"
#include "platform/walk_for_test.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

using namespace std::string_literals;

TEST(PathText, ANulByteIsRefusedWithOneText) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The s suffix keeps the bytes after a NUL: as a plain literal "a.png\0.txt" would shrink to
  // "a.png" and be accepted.
  const Case cases[] = {
      {"/photos/夏", true},    {"", true},     {"relative/x.jpg", true}, {"/photos\0x"s, false},
      {"B.jpg\0junk"s, false}, {"\0"s, false}, {"a.png\0.txt"s, false},
  };
  for (const Case& c : cases) {
    // Failures on texts that may hold a NUL print the size, since the text itself could look like
    // an accepted one.
    EXPECT_EQ(platform::is_path_text(c.text), c.accepted) << c.text.size();
    auto path = platform::path_from_text(c.text);
    if (c.accepted) {
      ASSERT_TRUE(path) << c.text;
      EXPECT_EQ(path->native(), c.text);
    } else {
      ASSERT_FALSE(path) << c.text.size();
      EXPECT_EQ(path.error(), "NUL文字を含むパスは使えません");
    }
  }
}

// Every entry's path below the root, in visiting order, with "/" for folders entered.
std::vector<std::string> walk_order(const fs::path& root) {
  std::vector<std::string> seen;
  auto walked = platform::walk_folder(root, platform::WalkErrors::stop, [&](const platform::WalkEntry& e) {
    EXPECT_EQ(e.path, root / e.relative);
    // The status is that of the entry itself, links not followed, so a link to a folder gets no
    // "/".
    seen.push_back(e.relative.string() + (S_ISDIR(e.status.st_mode) ? "/" : ""));
    // True lets the walk enter a folder; false would leave out everything below it.
    return true;
  });
  EXPECT_TRUE(walked) << walked.error().path << ": " << walked.error().error.message();
  return seen;
}

// The order within one folder is whatever readdir gives, so the test checks that each folder's
// contents form one unbroken run instead of comparing with a fixed list.
TEST(FolderWalk, EachFoldersContentsComeRightAfterIt) {
  TempDir dir;
  for (const char* f : {"a.jpg", "sub/b.jpg", "sub/deep/c.jpg", "z/d.jpg"}) write_file(dir / "root" / f, "x");
  // Lies beside the root and not in it, so it adds no entry; as a root it is followed, unlike a
  // link met during the walk.
  fs::create_directory_symlink(dir / "root", dir / "link");

  for (const fs::path& root : {dir / "root", dir / "link"}) {
    const auto seen = walk_order(root);
    // Four files and the three folders sub, sub/deep and z; the root itself is not visited.
    ASSERT_EQ(seen.size(), 7u) << root;
    for (const std::string& folder : {"sub/"s, "sub/deep/"s, "z/"s}) {
      const auto at = std::find(seen.begin(), seen.end(), folder) - seen.begin();
      // Everything below the folder follows it directly, and nothing else in between.
      std::size_t below = 0;
      // For "sub/" this counts b.jpg, deep/ and deep/c.jpg, so the three places after it must all
      // start with "sub/".
      for (const auto& s : seen) below += s.starts_with(folder) && s != folder;
      for (std::size_t i = 1; i <= below; ++i) {
        ASSERT_LT(at + i, seen.size());
        EXPECT_TRUE(seen[at + i].starts_with(folder)) << root << " " << folder << " then " << seen[at + i];
      }
    }
  }
}

TEST(FolderWalk, EntersNoFolderTwice) {
  TempDir dir;
  testing_support::LoopingTree tree(dir.path());
  // The links are met as links and not followed.
  std::vector<std::string> links;
  (void)platform::walk_folder(tree.root, platform::WalkErrors::stop, [&](const platform::WalkEntry& e) {
    if (S_ISLNK(e.status.st_mode)) links.push_back(e.relative.string());
    return true;
  });
  EXPECT_EQ(testing_support::sorted_names(links), "sub/up twice");
  testing_support::expect_each_photo_once(tree, [&] {
    // Fresh for each call, because the helper runs this walk a second time with the mounts in
    // place.
    std::vector<std::string> names;
    auto walked = platform::walk_folder(tree.root, platform::WalkErrors::stop, [&](const platform::WalkEntry& e) {
      if (S_ISREG(e.status.st_mode)) names.push_back(e.path.filename().string());
      return true;
    });
    // With the mounts the walk runs in a child that hands back only text, so a fault travels as an
    // extra name and spoils the comparison there.
    if (!walked) names.push_back("fault at " + walked.error().path.string());
    return names;
  });
}

TEST(FolderWalk, ARootWithANulByteIsNotRead) {
  TempDir dir;
  write_file(dir / "shoot" / "sub" / "a.jpg", "x");
  bool visited = false;
  // Cut at the NUL, as a C call would read it, this names the existing folder shoot, so only a
  // check before the open can refuse it.
  const fs::path root = (dir / "shoot").string() + "\0x"s;
  // Even with skip a fault at the root is returned, since there is nothing else to go on with.
  auto walked = platform::walk_folder(root, platform::WalkErrors::skip, [&](const platform::WalkEntry&) {
    visited = true;
    return true;
  });
  ASSERT_FALSE(walked);
  EXPECT_TRUE(walked.error().error == std::errc::invalid_argument) << walked.error().error;
  EXPECT_EQ(walked.error().path, root);
  EXPECT_FALSE(visited);
}

TEST(FolderWalk, AFolderThatCannotBeReadIsSkippedOrEndsTheWalk) {
  TempDir dir;
  for (const char* f : {"gone/a.jpg", "kept/b.jpg"}) write_file(dir / f, "x");
  for (const auto errors : {platform::WalkErrors::skip, platform::WalkErrors::stop}) {
    // The visitor removes this folder in each round, so the second one needs it made again.
    fs::create_directories(dir / "gone");
    std::vector<std::string> names;
    // The folder vanishes between its listing and its opening.
    auto walked = platform::walk_folder(dir.path(), errors, [&](const platform::WalkEntry& e) {
      // The visitor runs after the entry's status is read and before the folder is opened, so the
      // removal makes that open fail with ENOENT.
      if (e.relative == "gone") fs::remove_all(e.path);
      names.push_back(e.relative.string());
      return true;
    });
    if (errors == platform::WalkErrors::skip) {
      ASSERT_TRUE(walked);
      // "gone" is listed although it was never entered, because the visitor sees an entry before
      // the walk tries to open it.
      EXPECT_EQ(testing_support::sorted_names(names), "gone kept kept/b.jpg");
    } else {
      ASSERT_FALSE(walked);
      // The names are not compared here: whether "kept" was met before the walk ended depends on
      // readdir's order.
      EXPECT_EQ(walked.error().path, dir / "gone");
      EXPECT_TRUE(walked.error().error == std::errc::no_such_file_or_directory) << walked.error().error;
    }
  }
  // A root that cannot be opened fails before the first entry is read, where skip has no effect
  // yet.
  auto missing = platform::walk_folder(dir / "missing", platform::WalkErrors::skip,
                                       [](const platform::WalkEntry&) { return true; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, dir / "missing");
}

}  // namespace
