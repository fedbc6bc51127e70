// Installing the plug-in and the start-up clean-up, on real folders inside a
// test folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "lightroom_classic/host_for_test.hpp"
#include "lightroom_classic/lightroom_classic.hpp"

namespace lightroom_classic {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TestHost;
using testing_support::write_file;

// Sets a file's (or link's own) modification time to `age` before now.
void age_entry(const fs::path& p, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto since = when.time_since_epoch();
  timespec times[2];
  // Whole seconds only: the fraction is cut off, so an entry can end up to a second older than
  // asked. The ages used here lie an hour or more from the one-day limit, so this cannot tip a
  // case.
  times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // AT_SYMLINK_NOFOLLOW stamps the link itself, the same time prepare() reads with lstat. Without
  // it the target would be aged and the link would stay new, so the link case would pass on its
  // age alone. A failed ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(ClassicFolders, FollowTheHostsBases) {
  TestHost host;
  EXPECT_EQ(settings_root(host), host.root());
  EXPECT_EQ(requests_dir(host.root()), host.plugin() / "requests");
  EXPECT_EQ(answers_dir(host.root()), host.plugin() / "answers");

  // TestHost creates its config and temp folders but not `programs`, so the path does not exist at
  // all yet.
  EXPECT_EQ(exe_path(host), std::nullopt) << "nothing installed";
  fs::create_directories(*host.programs / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe");
  EXPECT_EQ(exe_path(host), std::nullopt) << "a folder is not the program";
  // fs::remove takes away just the empty folder named Lightroom.exe; its parents stay, ready to
  // hold the link made below.
  fs::remove(*host.programs / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe");
  const fs::path real = host.temp / "real-program";
  write_file(real, "x");
  // exe_path() asks is_regular_file, which follows links, so the target has to exist as a plain
  // file before the check.
  fs::create_symlink(real, *host.programs / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe");
  EXPECT_TRUE(exe_path(host).has_value()) << "a link to a program counts";

  // With both bases empty, each lookup has to return nullopt before it builds a path.
  host.programs.reset();
  host.config.reset();
  EXPECT_EQ(exe_path(host), std::nullopt);
  EXPECT_EQ(settings_root(host), std::nullopt);
}

TEST(ClassicInstall, WritesTheEightFilesInTableOrderAndKeepsEqualOnes) {
  TestHost host;
  const auto all = detail::plugin_files();
  ASSERT_TRUE(all) << all.error();
  const auto& files = *all;
  ASSERT_EQ(files.size(), 8u);
  const char* order[] = {"Info.lua",  "Init.lua",  "UrlHandler.lua", "MenuApply.lua",
                         "Apply.lua", "Match.lua", "Json.lua",       "Deliver.lua"};
  // The order matters beyond this test: the next one picks Match.lua and Deliver.lua as files[5]
  // and files[7].
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].name, order[i]);

  auto first = install_plugin(host.root());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (PluginInstallOutcome{.fresh = true, .changed = true}));
  EXPECT_TRUE(fs::is_directory(host.plugin() / "pending"));
  for (const auto& f : files) EXPECT_EQ(read_file(host.plugin() / std::string(f.name)), f.bytes) << f.name;

  // Equal files are not rewritten: their time stays.
  for (const auto& f : files) age_entry(host.plugin() / std::string(f.name), std::chrono::hours(5));
  // Taken after the ageing, so it is five hours in the past. A rewrite would set the present time
  // and show up even where the file system keeps coarse timestamps.
  const auto before = fs::last_write_time(host.plugin() / "Json.lua");
  auto again = install_plugin(host.root());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (PluginInstallOutcome{.fresh = false, .changed = false}));
  EXPECT_EQ(fs::last_write_time(host.plugin() / "Json.lua"), before);
}

TEST(ClassicInstall, RewritesEditedAndUnreadableFiles) {
  TestHost host;
  ASSERT_TRUE(install_plugin(host.root()));
  const auto all = detail::plugin_files();
  ASSERT_TRUE(all) << all.error();
  const auto& files = *all;
  write_file(host.plugin() / "Match.lua", std::string(files[5].bytes) + "-- edited\r\n");
  // A link to nowhere cannot be read.
  fs::remove(host.plugin() / "Deliver.lua");
  // The read fails, so install_plugin() cannot find equal bytes and goes on to write. The check
  // below reads through the same path, so it looks at the content and not at whether the link
  // survived.
  fs::create_symlink(host.temp / "gone", host.plugin() / "Deliver.lua");

  auto outcome = install_plugin(host.root());
  ASSERT_TRUE(outcome) << outcome.error();
  // `fresh` depends only on Info.lua, which the first install left in place, so repairing other
  // files still counts as an update.
  EXPECT_EQ(*outcome, (PluginInstallOutcome{.fresh = false, .changed = true}));
  EXPECT_EQ(read_file(host.plugin() / "Match.lua"), files[5].bytes);
  EXPECT_EQ(read_file(host.plugin() / "Deliver.lua"), files[7].bytes);
}

TEST(ClassicInstall, FailureNamesTheSystemsReason) {
  TestHost host;
  // A file where the Modules folder belongs.
  fs::create_directories(host.root());
  // Creating Modules/moravend.lrplugin/pending must pass through this name, so install_plugin()
  // fails at create_directories, before it loads or writes any plug-in file.
  write_file(host.root() / "Modules", "not a folder");
  auto outcome = install_plugin(host.root());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("プラグインを入れられません: ")) << outcome.error();
}

TEST(ClassicPrepare, WithoutClassicTouchesNothing) {
  TestHost host;
  fs::create_directories(host.root());
  // No Lightroom.exe was installed, so prepare() returns at its first check, before the install,
  // the clean-up and the question whether Classic runs.
  EXPECT_EQ(prepare(host), (ClassicPrepareResult{.available = false, .restart_needed = false}));
  EXPECT_TRUE(fs::is_empty(host.root()));
  EXPECT_EQ(host.running_asked, 0);
}

TEST(ClassicPrepare, RestartOnlyWhenAFileChangedWhileClassicRuns) {
  struct Case {
    const char* name;
    bool installed_before;
    bool running;
    ClassicPrepareResult expected;
    // How often prepare() may call classic_running(): it stands behind `changed &&`, so it is
    // skipped when no file was written.
    int running_asked;
  };
  const Case cases[] = {
      {"fresh install while running", false, true, {true, true}, 1},
      {"fresh install while closed", false, false, {true, false}, 1},
      {"nothing changed while running: not even asked", true, true, {true, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case gives an empty plug-in folder and a call counter that starts at
    // zero.
    TestHost host;
    host.install_classic();
    if (c.installed_before) {
      ASSERT_TRUE(install_plugin(host.root()));
    }
    host.running = c.running;
    EXPECT_EQ(prepare(host), c.expected);
    EXPECT_EQ(host.running_asked, c.running_asked);
  }
}

TEST(ClassicPrepare, WithoutSettingsRootIsAvailableOnly) {
  TestHost host;
  host.install_classic();
  host.config.reset();
  // `available` is set as soon as the program is found; the missing settings root then ends
  // prepare() before it installs or removes anything.
  EXPECT_EQ(prepare(host), (ClassicPrepareResult{.available = true, .restart_needed = false}));
}

TEST(ClassicPrepare, EmptiesExchangeFoldersAndRemovesExportFoldersAnswersName) {
  TestHost host;
  host.install_classic();
  const fs::path answers = host.plugin() / "answers";
  const fs::path outbox = host.plugin() / "outbox";
  fs::create_directories(answers);
  fs::create_directories(outbox);
  fs::create_directories(host.plugin() / "requests");
  fs::create_directories(host.plugin() / "pending");

  struct Case {
    const char* answer;
    std::string folder_json;  // the answer's `folder` member, as JSON
    fs::path folder;          // a folder made beforehand
    bool removed;
  };
  const fs::path named = host.temp / "moravend-deliver-20240501-102030-d1";
  const fs::path foreign = host.temp / "other-export";
  // The answer gives only the bare name of this folder. The prefix matches, but a path that is not
  // absolute is refused, so the folder must stay.
  const fs::path relative_target = host.temp / "moravend-deliver-relative";
  const fs::path from_outbox = host.temp / "moravend-deliver-outbox";
  const Case cases[] = {
      {"good.done.json", json::Value(named.string()).dump(), named, true},
      {"foreign.done.json", json::Value(foreign.string()).dump(), foreign, false},
      {"relative.done.json", R"("moravend-deliver-relative")", relative_target, false},
  };
  // These folders also lie in the temp folder that prepare() sweeps by age, but they are seconds
  // old, far below 86400. Whatever disappears was therefore removed because an answer named it.
  for (const Case& c : cases) {
    fs::create_directories(c.folder / "inner");
    write_file(c.folder / "inner" / "a.jpg", "jpeg");
    write_file(answers / c.answer, "{\"count\":1,\"folder\":" + c.folder_json + "}\r\n");
  }
  // The next three files yield no folder: one lacks the member, one is cut-off JSON and one is not
  // JSON. Each must still be deleted from answers/.
  write_file(answers / "no-folder.list.json", R"({"source":"collection","photos":[]})");
  write_file(answers / "broken.done.json", "{\"folder\":");
  write_file(answers / "x.progress.tmp", "partial");
  fs::create_directories(from_outbox);
  write_file(outbox / "old.json", "{\"folder\":" + json::Value(from_outbox.string()).dump() + "}");
  write_file(host.plugin() / "requests" / "d1.list.json", "{}");
  write_file(host.plugin() / "requests" / "d1.cancel", "");
  write_file(host.plugin() / "pending" / "P1.json", "{}");
  // Leftovers of older plug-in versions.
  write_file(host.plugin() / "ExportService.lua", "old");
  write_file(host.plugin() / "app_path.txt", "old");
  // A nested file makes sure the old preset folder is removed with its contents, while its sibling
  // User Presets stays.
  fs::create_directories(host.root() / "Export Presets" / "moravend" / "sub");
  write_file(host.root() / "Export Presets" / "moravend" / "sub" / "p.lrtemplate", "old");
  fs::create_directories(host.root() / "Export Presets" / "User Presets");

  prepare(host);

  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.folder), !c.removed) << c.answer;
  EXPECT_FALSE(fs::exists(from_outbox));
  EXPECT_TRUE(fs::is_empty(answers));
  // rmdir works only on an empty folder, so this also shows that old.json was deleted first.
  EXPECT_FALSE(fs::exists(outbox));
  EXPECT_TRUE(fs::is_empty(host.plugin() / "requests"));
  EXPECT_TRUE(fs::exists(host.plugin() / "pending" / "P1.json")) << "pending selections wait for the plug-in";
  EXPECT_FALSE(fs::exists(host.plugin() / "ExportService.lua"));
  EXPECT_FALSE(fs::exists(host.plugin() / "app_path.txt"));
  EXPECT_FALSE(fs::exists(host.root() / "Export Presets" / "moravend"));
  EXPECT_TRUE(fs::exists(host.root() / "Export Presets" / "User Presets"));
  EXPECT_TRUE(fs::exists(host.plugin() / "Info.lua"));
}

TEST(ClassicPrepare, RemovesOnlyExportFoldersOlderThanADay) {
  TestHost host;
  host.install_classic();
  // Placed beside the temp folder, not in it, so the sweep never lists it and could reach it only
  // through the link.
  const fs::path outside = host.temp.parent_path() / "outside-target";
  fs::create_directories(outside);
  write_file(outside / "keep.jpg", "x");

  struct Case {
    const char* name;
    enum { Folder, File, Link } kind;
    std::chrono::seconds age;
    bool removed;
  };
  using std::chrono::hours;
  // The limit is 86400 s: 23 h is 82800 s and stays, 25 h is 90000 s and goes. The bare prefix
  // "moravend-deliver-" is enough for a match, while the name without its last hyphen is not. The
  // last three are old enough but fail on name or kind.
  const Case cases[] = {
      {"moravend-deliver-23h", Case::Folder, hours(23), false},
      {"moravend-deliver-25h", Case::Folder, hours(25), true},
      {"moravend-deliver-", Case::Folder, hours(25), true},
      {"moravend-deliver", Case::Folder, hours(25), false},
      {"other-25h", Case::Folder, hours(25), false},
      {"moravend-deliver-file", Case::File, hours(25), false},
      {"moravend-deliver-link", Case::Link, hours(25), false},
  };
  for (const Case& c : cases) {
    const fs::path p = host.temp / c.name;
    switch (c.kind) {
      case Case::Folder:
        fs::create_directories(p);
        write_file(p / "a.jpg", "x");
        break;
      case Case::File: write_file(p, "x"); break;
      case Case::Link: fs::create_directory_symlink(outside, p); break;
    }
    // Ageing comes last because creating a.jpg inside a folder sets that folder's modification
    // time to the present.
    age_entry(p, c.age);
  }
  prepare(host);
  for (const Case& c : cases) {
    // symlink_status looks at the entry itself; a plain exists would follow the link and report on
    // its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(host.temp / c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside / "keep.jpg")) << "a link is never followed";
}

TEST(ClassicExportFolder, OnlyAbsoluteFoldersWithThePrefix) {
  TestHost host;
  const fs::path good = host.temp / "moravend-deliver-x";
  fs::create_directories(good / "sub");
  remove_export_folder(fs::path("moravend-deliver-x"));
  EXPECT_TRUE(fs::exists(good)) << "relative paths are not removed";
  remove_export_folder(host.temp / "moravend-deliver-missing");  // nothing to do, no failure
  // This path resolves to `good` itself, but the check reads the last component as written, and
  // ".." lacks the prefix.
  remove_export_folder(good / "sub" / "..");
  EXPECT_TRUE(fs::exists(good)) << "a last component of \"..\" is not an export folder";
  remove_export_folder(good.string() + "/");
  EXPECT_FALSE(fs::exists(good));

  // A NUL byte would have the system read the path only up to it.
  write_file(host.temp / "other" / "photo.jpg", "x");
  // The explicit length keeps the NUL: 1 byte for it, 1 for "/" and 18 for the name make 20.
  // Without the count the string would end at once, and the path would be plain "other".
  remove_export_folder((host.temp / "other").string() + std::string("\0/moravend-deliver-x", 20));
  EXPECT_TRUE(fs::exists(host.temp / "other" / "photo.jpg"));

  // A last component that is not UTF-8.
  const fs::path bad = host.temp / "moravend-deliver-\xff";
  fs::create_directories(bad);
  // The byte 0xFF never occurs in UTF-8. The path is absolute, the prefix matches and the folder
  // is real, so the encoding alone decides.
  remove_export_folder(bad);
  EXPECT_TRUE(fs::exists(bad));
}

TEST(ClassicExportFolder, RecognisesOnlyOurOwnRealFolders) {
  TestHost host;
  const fs::path good = host.temp / "moravend-deliver-x";
  fs::create_directories(good / "sub");
  write_file(host.temp / "moravend-deliver-file", "x");
  // The link points at a folder that would qualify, so a refusal can come only from the link's own
  // type.
  fs::create_directory_symlink(good, host.temp / "moravend-deliver-link");
  fs::create_directories(host.temp / "moravend-deliver-\xff");
  fs::create_directories(host.temp / "other");

  struct Case {
    fs::path path;
    bool expected;
  };
  const Case cases[] = {
      {good, true},
      {good.string() + "/", true},
      {good.string() + "//", true},
      {fs::path("moravend-deliver-x"), false},
      {host.temp / "moravend-deliver-missing", false},
      {good / "sub" / "..", false},
      {host.temp / "moravend-deliver-file", false},
      {host.temp / "moravend-deliver-link", false},
      {host.temp / "moravend-deliver-\xff", false},
      {host.temp / "other", false},
      {(host.temp / "other").string() + std::string("\0/moravend-deliver-x", 20), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_export_folder(c.path), c.expected) << c.path;
}

TEST(ClassicPrepare, ResultJsonKeepsItsOrder) {
  // Compact text is compared, not parsed values, so swapping the two entries in the record's field
  // table would fail here.
  EXPECT_EQ(json::compact(serialize_prepare_result({.available = true, .restart_needed = false})),
            R"({"available":true,"restart_needed":false})");
}

}  // namespace
}  // namespace lightroom_classic
