/*
 * Checks where the per-user folders are found, which ids may name a record, how private folders
 * are created, and the form of path texts and UUIDs. The folder tests change environment variables
 * and then ask again, so each expectation depends on the settings made above it. Several of them
 * set an override on top of a FakeHome to show which source wins.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::FakeHome;
using testing_support::ScopedEnv;

TEST(Folders, FollowTheEnvironmentAndCreateNothing) {
  FakeHome home;
  EXPECT_EQ(platform::data_folder(), home.data_folder());
  EXPECT_EQ(platform::state_folder(), home.home() / ".local/state/moravend/desktop");
  EXPECT_EQ(platform::pictures_folder(), home.pictures_folder());
  // Checked after the lookups, so a lookup that created its folder would show up here.
  EXPECT_FALSE(fs::exists(home.home() / ".local"));
  EXPECT_FALSE(fs::exists(home.pictures_folder()));

  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/somewhere/data");
  env.set("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
  EXPECT_EQ(platform::data_folder(), fs::path("/somewhere/data/moravend/desktop/data"));
  EXPECT_EQ(platform::state_folder(), home.home() / ".local/state/moravend/desktop");
}

TEST(Folders, UndeterminedWithoutAnAbsoluteHome) {
  FakeHome home;
  ScopedEnv env;
  env.set("HOME", "not/absolute");
  EXPECT_FALSE(platform::data_folder());
  EXPECT_FALSE(platform::pictures_folder());
  env.set("HOME", std::nullopt);
  // An absolute XDG_DATA_HOME is enough for the data folder without HOME, while the pictures
  // folder still has no home to start from.
  env.set("XDG_DATA_HOME", "/x");
  EXPECT_EQ(platform::data_folder(), fs::path("/x/moravend/desktop/data"));
  EXPECT_FALSE(platform::pictures_folder());
}

TEST(Folders, ProjectRecordsOnlyForIdsThatStayInTheirFolder) {
  FakeHome home;
  struct Case {
    std::string_view id;
    bool plain;
  };
  // The dot is refused along with the slash, which rules out both ".." and "a.json"; the last id
  // fails because its é is two non-ASCII bytes.
  for (const Case c : {Case{"p-01_AZ", true}, Case{"", false}, Case{"..", false}, Case{"a/b", false},
                       Case{"a.json", false}, Case{"a b", false}, Case{"caf\xc3\xa9", false}}) {
    EXPECT_EQ(platform::is_plain_id(c.id), c.plain) << c.id;
    auto path = platform::data_record_path("folder-delivered", c.id, ".json");
    if (c.plain)
      EXPECT_EQ(path, home.data_folder() / "folder-delivered" / (std::string(c.id) + ".json"));
    else
      EXPECT_FALSE(path) << c.id;
  }
  ScopedEnv env;
  env.set("HOME", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  // Here the id is plain, so the missing data folder alone causes the empty result.
  EXPECT_FALSE(platform::data_record_path("folder-delivered", "p1", ".json"));
}

TEST(Folders, PicturesFromUserDirsFile) {
  FakeHome home;
  // The wanted line has a tab and blank before it and a blank and carriage return after it; none
  // of these may end up in the path, and $HOME must be expanded.
  testing_support::write_file(
      home.home() / ".config/user-dirs.dirs",
      "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n\t XDG_PICTURES_DIR=\"$HOME/Bilder\" \r\n");
  EXPECT_EQ(platform::pictures_folder(), home.home() / "Bilder");
  ScopedEnv env;
  // The file still names Bilder, so this shows that the environment is asked first.
  env.set("XDG_PICTURES_DIR", "/photos");
  EXPECT_EQ(platform::pictures_folder(), fs::path("/photos"));
}

TEST(Folders, PrivateFoldersAreCreatedWithMode0700) {
  testing_support::TempDir dir;
  const fs::path deep = dir / "a/b/c";
  ASSERT_TRUE(platform::create_private_folders(deep));
  ASSERT_TRUE(platform::create_private_folders(deep));  // again: fine
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A plain file in the parent's place makes creation fail whatever the user's permissions are.
  testing_support::write_file(dir / "file", "x");
  auto r = platform::create_private_folders(dir / "file/sub");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

TEST(Text, PathsBecomeLossyUtf8) {
  // The three bytes of the valid character stay as they are; the lone 0xff becomes the three bytes
  // of U+FFFD.
  EXPECT_EQ(platform::path_to_text(fs::path("/a/\xe5\x86\x99/b\xff.jpg")), "/a/\xe5\x86\x99/b\xef\xbf\xbd.jpg");
}

TEST(Uuid, VersionFourAndFresh) {
  // The fixed 4 is the version digit, and [89ab] covers the variant, whose top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = platform::new_uuid();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
