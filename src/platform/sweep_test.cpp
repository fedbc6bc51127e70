// What killed writers and runs leave: temporary files and work folders are
// removed once no live holder has them, and never while one does, by real
// processes that die by SIGKILL or keep holding.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/holder.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::Holder;
using testing_support::TempDir;
using testing_support::write_file;

// A run with a file in its work folder.
Holder::Body runs_in(const fs::path& parent) {
  return [parent](const std::function<void()>& hold) -> std::string {
    auto work = platform::start_work_folder(parent);
    if (!work) return work.error();
    write_file(work->path() / "d" / "0001.jpg", "compressed");
    hold();
    return "ok";
  };
}

TEST(SweepTemporaryFiles, RemovesWhatKilledWritersLeftAndNothingElse) {
  TempDir dir;
  const fs::path session = dir / "session.json";
  const fs::path photo = dir / "IMG_1.jpg";
  write_file(session, "whole");
  write_file(photo, "whole");

  struct Expectation {
    fs::path path;
    bool stays;
  };
  std::vector<Expectation> expected = {{session, true}, {photo, true}};
  const fs::path killed_tmp = platform::unique_temporary_path(session);
  const fs::path killed_part = platform::unique_part_path(photo);
  Holder{testing_support::writes_temporary(killed_tmp), true};
  Holder{testing_support::writes_temporary(killed_part), true};
  expected.push_back({killed_tmp, false});
  expected.push_back({killed_part, false});

  const fs::path live_tmp = platform::unique_temporary_path(session);
  const fs::path live_part = platform::unique_part_path(photo);
  Holder live_writer(testing_support::writes_temporary(live_tmp), false);
  Holder live_copier(testing_support::writes_temporary(live_part), false);
  expected.push_back({live_tmp, true});
  expected.push_back({live_part, true});

  // Names that formats and other programs use, and look-alikes: never swept,
  // whoever wrote them.
  for (const char* name : {"kept-folders.json.part", ".IMG_1.jpg.part", "x.tmp", ".123-0123456789abcdef.tmp",
                           "session.json.123-0123456789ABCDEF.tmp", "session.json.-0123456789abcdef.tmp",
                           "session.json.123-0123456789abcdef.tmp.bak", "IMG_1.jpg.123-0123456789abcdef.part"}) {
    write_file(dir / name, "");
    expected.push_back({dir / name, true});
  }
  // Unique names on what is no plain file.
  const fs::path folder = platform::unique_temporary_path(session);
  const fs::path link = platform::unique_part_path(photo);
  fs::create_directory(folder);
  fs::create_symlink(session, link);
  expected.push_back({folder, true});
  expected.push_back({link, true});

  platform::sweep_temporary_files(dir.path());
  for (const auto& e : expected) {
    EXPECT_EQ(fs::exists(fs::symlink_status(e.path)), e.stays) << e.path.filename();
  }
  EXPECT_EQ(testing_support::read_file(session), "whole");

  // Once the live writers have ended (without renaming), theirs go too.
  EXPECT_EQ(live_writer.release(), "ok");
  EXPECT_EQ(live_copier.release(), "ok");
  platform::sweep_temporary_files(dir.path());
  EXPECT_FALSE(fs::exists(live_tmp));
  EXPECT_FALSE(fs::exists(live_part));
}

// Writers in other processes replace their files over and over while this
// one sweeps without pause: no write ever loses its temporary file.
TEST(SweepTemporaryFiles, AWriterNeverLosesItsFileToASweep) {
  TempDir dir;
  const auto writer = [&dir](std::string name, bool part) {
    return [&dir, name, part]() -> std::string {
      const fs::path target = dir / name;
      for (int i = 0; i < 300; ++i) {
        platform::ReplaceOptions options{.flush_to_disk = false};
        if (part) options.temporary = platform::unique_part_path(target);
        if (auto ec = platform::replace_file(target, std::string(4096, 'x'), options)) return platform::error_text(ec);
      }
      return "ok";
    };
  };
  auto race = testing_support::race_children({writer("records.json", false), writer("records.json", false),
                                              writer("IMG_1.jpg", true), writer("IMG_1.jpg", true)},
                                             [&] {
                                               platform::sweep_temporary_files(dir.path());
                                               return true;
                                             });
  EXPECT_EQ(race.texts, std::vector<std::string>(4, "ok"));
  EXPECT_EQ(testing_support::names_in(dir.path()), (std::set<std::string>{"IMG_1.jpg", "records.json"}));
}

TEST(WorkFolders, AStartRemovesOnlyTheFoldersOfEndedRuns) {
  TempDir dir;
  const fs::path parent = dir / "moravend-delivery";
  const auto runs = [&] {
    std::set<fs::path> found;
    for (const auto& e : fs::directory_iterator(parent)) {
      if (e.path().filename().native().size() == 36) found.insert(e.path());
    }
    return found;
  };

  Holder{runs_in(parent), true};
  const std::set<fs::path> killed = runs();
  ASSERT_EQ(killed.size(), 1u);
  Holder live(runs_in(parent), false);
  std::set<fs::path> live_folders = runs();
  live_folders.erase(*killed.begin());
  ASSERT_EQ(live_folders.size(), 1u);
  const fs::path live_folder = *live_folders.begin();
  // Not a run's folder: another name, or a file under a run's name.
  fs::create_directories(parent / "notes");
  write_file(parent / platform::new_uuid(), "");

  fs::path mine;
  {
    auto work = platform::start_work_folder(parent);
    ASSERT_TRUE(work) << work.error();
    mine = work->path();
    EXPECT_FALSE(fs::exists(*killed.begin()));
    EXPECT_TRUE(fs::exists(live_folder / "d" / "0001.jpg"));
    EXPECT_TRUE(fs::is_directory(mine));
    // The temp folder is shared with other users; a run's work is no business of theirs.
    struct stat st {};
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(runs().size(), 3u);  // the live run's, this one's and the file
  }
  EXPECT_FALSE(fs::exists(mine)) << "an end without remove() removes the folder too";
  EXPECT_TRUE(fs::exists(parent / "notes"));
  EXPECT_EQ(live.release(), "ok");
  EXPECT_FALSE(fs::exists(live_folder)) << "a run that ends normally removes its own";
}

TEST(WorkFolders, TheFileSystemsTextWhenNoneCanBeMade) {
  TempDir dir;
  write_file(dir / "moravend", "in the way");
  auto work = platform::start_work_folder(dir / "moravend");
  ASSERT_FALSE(work);
  EXPECT_EQ(work.error(), "Not a directory (os error 20)");
}

}  // namespace
