/*
 * Runs the registry against real files below a FakeHome, first from one thread, then from eight
 * threads and from two racing child processes. The tests resolve folders through the public
 * function and then read kept-folders.json back, as raw bytes or through read_kept_folders. After
 * each race they check that no entry is lost, that no two projects share a name and that the data
 * folder holds nothing but the registry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "kept/kept_internal.hpp"
#include "support/child.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::FakeHome;
using testing_support::read_file;
using testing_support::write_file;

// Built apart from kept_places, so a registry that moves there makes these tests fail.
fs::path registry_of(const FakeHome& home) { return home.data_folder() / "kept-folders.json"; }

TEST(KeptRegistry, ResolveRegistersOnceAndWritesPrettyJson) {
  FakeHome home;
  auto first = kept::resolve_kept_folder("p1", "Tanaka/Suzuki: 2024?");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, home.pictures_folder() / "moravend" / "Tanaka／Suzuki： 2024？");
  EXPECT_FALSE(fs::exists(*first)) << "resolving never creates the folder";
  // The exact bytes count: two blanks of indent, full-width characters written as they are and no
  // line break at the end.
  EXPECT_EQ(read_file(registry_of(home)), "{\n  \"p1\": \"Tanaka／Suzuki： 2024？\"\n}");

  struct stat before {};
  ASSERT_EQ(::stat(registry_of(home).c_str(), &before), 0);
  // The title differs on purpose: a registered project is found by its id alone.
  auto again = kept::resolve_kept_folder("p1", "A new title");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first) << "a registered project keeps its name";
  struct stat after {};
  ASSERT_EQ(::stat(registry_of(home).c_str(), &after), 0);
  // Replacing the registry through a temporary file would put another inode under this path, so an
  // equal inode means that nothing was written.
  EXPECT_EQ(before.st_ino, after.st_ino) << "a registered project does not rewrite the registry";

  // The first resolution made the data folder, which holds the session too.
  struct stat data {};
  ASSERT_EQ(::stat(home.data_folder().c_str(), &data), 0);
  // The mask leaves the permission bits without the file type; 0700 gives access to the owner
  // alone.
  EXPECT_EQ(data.st_mode & 0777, 0700u);

  // This differs from the first project's folder name only in letter case, so it counts as taken
  // and gets the number 2.
  auto other = kept::resolve_kept_folder("p2", "tanaka／suzuki： 2024？");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->filename(), "tanaka／suzuki： 2024？ (2)");
  EXPECT_EQ(kept::read_kept_folders(registry_of(home)).size(), 2u);
}

TEST(KeptRegistry, DamagedRegistryReadsEmptyAndIsReplacedWhole) {
  // One name that is not a string empties the whole registry, not just its own entry.
  const std::string damaged[] = {
      "[\"p1\"]", "{\"p1\": 5}", "{\"p1\": \"a\"} x", "{\"p1\": \"\xff\"}", "{\"p1\": \"a\"", "",
  };
  for (const auto& bytes : damaged) {
    FakeHome home;
    write_file(registry_of(home), bytes);
    EXPECT_TRUE(kept::read_kept_folders(registry_of(home)).empty()) << bytes;
    ASSERT_TRUE(kept::resolve_kept_folder("p9", "Shoot"));
    // The new file is built from the empty registry plus the new project, so none of the damaged
    // bytes remain.
    EXPECT_EQ(read_file(registry_of(home)), "{\n  \"p9\": \"Shoot\"\n}") << bytes;
  }
  FakeHome home;
  write_file(registry_of(home), R"({"a": "x", "a": "y", "b": "z"})");
  // Of two entries with the same id, the later one wins.
  EXPECT_EQ(kept::read_kept_folders(registry_of(home)), (kept::KeptFolders{{"a", "y"}, {"b", "z"}}));
}

TEST(KeptRegistry, FailuresGiveTheirTexts) {
  {
    FakeHome home;
    testing_support::ScopedEnv env;
    env.set("HOME", std::nullopt);
    auto r = kept::resolve_kept_folder("p1", "x");
    ASSERT_FALSE(r);
    // kept_places looks for the Pictures folder first, so this text comes before the data folder
    // is asked for.
    EXPECT_EQ(r.error(), "ピクチャのフォルダが見つかりません");
  }
  {
    FakeHome home;
    // The data folder cannot be made: a file stands where a parent should be.
    write_file(home.home() / ".local" / "share", "not a folder");
    auto r = kept::resolve_kept_folder("p1", "x");
    ASSERT_FALSE(r);
    // The system's own text reaches the caller unchanged; 20 is ENOTDIR on Linux.
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  }
}

TEST(KeptRegistry, ConcurrentResolutionsLoseNoProject) {
  FakeHome home;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 15;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while earlier threads still run.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every project asks for the same name, so uniqueness is tested too.
        ASSERT_TRUE(kept::resolve_kept_folder("p" + std::to_string(t) + "_" + std::to_string(i), "Wedding"));
      }
    });
  }
  // Destroying the jthreads joins them, so all 8 * 15 = 120 resolutions are finished before the
  // registry is read.
  threads.clear();
  const auto folders = kept::read_kept_folders(registry_of(home));
  EXPECT_EQ(folders.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::set<std::string> names;
  for (const auto& [id, name] : folders) names.insert(name);
  // Two projects sharing a name would leave fewer names in the set than entries in the registry.
  EXPECT_EQ(names.size(), folders.size()) << "every project has a folder of its own";
  for (const auto& entry : fs::directory_iterator(home.data_folder())) {
    EXPECT_EQ(entry.path().filename(), "kept-folders.json") << "no temporary file is left behind";
  }
}

// Two programs registering projects at once: both keep all their entries, every
// name stays unique, and a reader never finds the registry empty.
TEST(KeptRegistry, TwoProcessesRegisteringAtOnceLoseNoProject) {
  FakeHome home;
  constexpr int kPerProcess = 40;
  // Gives back a text instead of asserting, because it runs in a child process, where a failed
  // assertion would not count in the parent's test.
  const auto register_all = [](const char* who) {
    for (int i = 0; i < kPerProcess; ++i) {
      auto r = kept::resolve_kept_folder(std::string(who) + std::to_string(i), "Wedding");
      if (!r) return r.error();
    }
    return std::string("ok");
  };
  // The first entry makes the file, so every later read must find entries.
  ASSERT_TRUE(kept::resolve_kept_folder("first", "Wedding"));
  // The mutex in registry.cpp works within one process only, so here the lock on the data folder
  // alone keeps the two apart. The probe counts each empty read as a failure while they run.
  const auto race =
      testing_support::race_children({[&] { return register_all("desk"); }, [&] { return register_all("cli"); }},
                                     [&] { return !kept::read_kept_folders(registry_of(home)).empty(); });
  EXPECT_EQ(race.texts, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(race.failed_probes, 0) << "empty reads of " << race.probes;
  const auto folders = kept::read_kept_folders(registry_of(home));
  // Two times 40 projects and the first one make 81.
  EXPECT_EQ(folders.size(), static_cast<std::size_t>(2 * kPerProcess + 1));
  std::set<std::string> names;
  for (const auto& [id, name] : folders) names.insert(name);
  EXPECT_EQ(names.size(), folders.size()) << "every project has a folder of its own";
  for (const auto& entry : fs::directory_iterator(home.data_folder())) {
    EXPECT_EQ(entry.path().filename(), "kept-folders.json") << "no temporary file is left behind";
  }
}

}  // namespace
