// Replacing, copying, reading and locking files when the disk is full, a
// file-size limit bites, something odd sits at the path, or another process
// holds the lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "platform/platform.hpp"
#include "support/child.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::FileSizeLimit;
using testing_support::in_child;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

using testing_support::names_in;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string error_or_ok(const std::error_code& ec) { return ec ? platform::error_text(ec) : "ok"; }

TEST(ReplaceFile, KeepsTheOldFileWholeWhenTheWriteFails) {
  struct Case {
    const char* name;
    bool caller_named;
  };
  for (const Case c : {Case{"unique temporary", false}, Case{"named .part temporary", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "record.json";
    write_file(target, "old and whole");
    platform::ReplaceOptions options;
    if (c.caller_named) options.temporary = dir / "record.json.part";
    const std::string big(64 * 1024, 'x');
    const std::string outcome = in_child([&] {
      FileSizeLimit limit(4096);
      return error_or_ok(platform::replace_file(target, big, options));
    });
    EXPECT_EQ(outcome, "File too large (os error 27)");
    EXPECT_EQ(read_file(target), "old and whole");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"record.json"}) << "the temporary file is removed";

    ASSERT_FALSE(platform::replace_file(target, big, options));
    EXPECT_EQ(read_file(target), big);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"record.json"});
  }
}

TEST(ReplaceFile, GivesTheAskedModeOrKeepsTheTargets) {
  TempDir dir;
  const fs::path target = dir / "session.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_FALSE(platform::replace_file(target, "new", {.mode = 0600}));
  EXPECT_EQ(mode_of(target), 0600u);
  ::chmod(target.c_str(), 0640);
  ASSERT_FALSE(platform::replace_file(target, "newer", {.keep_target_mode = true}));
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(read_file(target), "newer");
}

// The first writer wins: a file already in place stays, a missing one is made.
TEST(ReplaceFile, KeepExistingLeavesTheFirstWritersFile) {
  TempDir dir;
  ASSERT_FALSE(platform::replace_file(dir / "key", "first", {.mode = 0600, .keep_existing = true}));
  ASSERT_FALSE(platform::replace_file(dir / "key", "second", {.mode = 0600, .keep_existing = true}));
  EXPECT_EQ(read_file(dir / "key"), "first");
  EXPECT_EQ(mode_of(dir / "key"), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"key"});
}

TEST(ReplaceFile, UniqueTemporaryNamesFitTheNameLimit) {
  const fs::path long_target = fs::path("/x") / std::string(250, 'a');
  const fs::path a = platform::unique_temporary_path(long_target);
  const fs::path b = platform::unique_temporary_path(long_target);
  EXPECT_NE(a, b);
  EXPECT_LE(a.filename().native().size(), 255u);
  EXPECT_EQ(a.parent_path(), fs::path("/x"));
  EXPECT_EQ(a.extension(), ".tmp");
}

// A copy that cannot be finished leaves no file under its final name (an old
// one stays as it was), no temporary file, and names the real cause.
TEST(CopyFileReplacing, ShortCopiesFailWithTheirRealCause) {
  TempDir dir;
  const fs::path source = dir / "IMG_0007.CR3";
  std::string photo(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 131 % 251);
  write_file(source, photo);
  const fs::path dest = dir / "keep";
  fs::create_directories(dest);

  const std::string limited = in_child([&] {
    FileSizeLimit limit(2 * 1024 * 1024);
    return error_or_ok(platform::copy_file_replacing(source, dest / "IMG_0007.CR3"));
  });
  EXPECT_EQ(limited, "File too large (os error 27)");
  EXPECT_TRUE(fs::is_empty(dest));

  write_file(dest / "IMG_0007.CR3", "an earlier copy");
  const std::string full = in_child([&]() -> std::string {
    if (!testing_support::mount_private_tmpfs(dest, 1024 * 1024)) return "no tmpfs here";
    write_file(dest / "IMG_0007.CR3", "an earlier copy");
    const std::string result = error_or_ok(platform::copy_file_replacing(source, dest / "IMG_0007.CR3"));
    const auto left = names_in(dest);
    if (left != std::set<std::string>{"IMG_0007.CR3"} || read_file(dest / "IMG_0007.CR3") != "an earlier copy") {
      return result + " and the folder was left changed";
    }
    return result;
  });
  if (full != "no tmpfs here") {
    EXPECT_EQ(full, "No space left on device (os error 28)");
  }

  ::chmod(source.c_str(), 0640);
  ASSERT_FALSE(platform::copy_file_replacing(source, dest / "IMG_0007.CR3"));
  EXPECT_EQ(read_file(dest / "IMG_0007.CR3"), photo);
  EXPECT_EQ(mode_of(dest / "IMG_0007.CR3"), 0640u);
  EXPECT_EQ(names_in(dest), std::set<std::string>{"IMG_0007.CR3"});
}

// A FIFO where a copy reads or where a fixed temporary name is written (one
// planted in the photographer's folder) is refused at once: opening it would
// wait for its other end forever. The target and the FIFO stay as they were.
TEST(CopyFileReplacing, AFifoIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    const char* fifo;  // which name is the FIFO
    std::function<std::error_code(const fs::path& dir)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"copy from a FIFO", "source",
       [](const fs::path& dir) { return platform::copy_file_replacing(dir / "source", dir / "target"); },
       "Invalid argument (os error 22)"},
      {"copy through a FIFO at the .part name", ".target.part",
       [](const fs::path& dir) {
         return platform::copy_file_replacing(dir / "source", dir / "target", {.temporary = dir / ".target.part"});
       },
       "No such device or address (os error 6)"},
      {"replace through a FIFO at the .part name", ".target.part",
       [](const fs::path& dir) {
         return platform::replace_file(dir / "target", "new bytes", {.temporary = dir / ".target.part"});
       },
       "No such device or address (os error 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (std::string(c.fifo) != "source") write_file(dir / "source", "photo bytes");
    write_file(dir / "target", "an earlier copy");
    ASSERT_EQ(::mkfifo((dir / c.fifo).c_str(), 0600), 0);
    // In a child with an alarm: an open that blocked on the FIFO fails the
    // test instead of hanging it.
    const std::string got = in_child([&] {
      ::alarm(10);
      return error_or_ok(c.run(dir.path()));
    });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(read_file(dir / "target"), "an earlier copy");
    struct stat st {};
    EXPECT_EQ(::lstat((dir / c.fifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left in place";
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source", "target", c.fifo}));
  }
}

TEST(ReadRegularFile, RefusesWhatIsNotAPlainFileWithoutWaiting) {
  TempDir dir;
  write_file(dir / "plain", "bytes");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  fs::create_symlink(dir / "plain", dir / "link");
  fs::create_directories(dir / "folder");
  struct Case {
    const char* name;
    std::string expected;
  };
  for (const Case& c :
       {Case{"plain", "bytes"}, Case{"fifo", "Invalid argument (os error 22)"},
        Case{"link", "Too many levels of symbolic links (os error 40)"},
        Case{"folder", "Invalid argument (os error 22)"}, Case{"missing", "No such file or directory (os error 2)"}}) {
    SCOPED_TRACE(c.name);
    // In a child with an alarm: a read that blocked on the FIFO fails the test
    // instead of hanging it.
    const std::string got = in_child([&] {
      ::alarm(10);
      auto bytes = platform::read_regular_file(dir / c.name);
      return bytes ? *bytes : platform::error_text(bytes.error());
    });
    EXPECT_EQ(got, c.expected);
  }
}

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
  for (const char* lock_name : {"project.lock", "records"}) {
    SCOPED_TRACE(lock_name);
    TempDir dir;
    const fs::path lock_path = dir / lock_name;
    if (std::string(lock_name) == "records") fs::create_directories(lock_path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    testing_support::Child holder([&]() -> std::string {
      auto lock = platform::lock_file(lock_path);
      if (!lock) return platform::error_text(lock.error());
      (void)!::write(ready[1], "x", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      write_file(dir / "released", "");
      return "ok";
    });
    // Only the holder keeps the write end: a holder that ends without the lock
    // gives end of file here, not a read that waits for ever.
    ::close(ready[1]);
    char byte = 0;
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ASSERT_EQ(got, 1) << holder.wait();

    int waits = 0;
    auto other = platform::lock_file(dir / "another.lock", [&] { ++waits; });
    ASSERT_TRUE(other);
    EXPECT_EQ(waits, 0) << "another lock file never waits";

    auto lock = platform::lock_file(lock_path, [&] { ++waits; });
    ASSERT_TRUE(lock);
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(fs::exists(dir / "released")) << "the lock came only after the holder let go";
    EXPECT_EQ(holder.wait(), "ok");
  }
}

TEST(FileLock, HoldersInOneProcessExcludeEachOther) {
  TempDir dir;
  auto first = platform::lock_file(dir / "a.lock");
  ASSERT_TRUE(first);
  std::atomic<bool> waited{false};
  std::atomic<bool> ended{false};
  std::jthread second([&] {
    auto lock = platform::lock_file(dir / "a.lock", [&] { waited = true; });
    EXPECT_TRUE(lock);
    ended = true;
  });
  // A second holder that got the lock at once, or none, ends the wait too.
  while (!waited && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(waited) << "the second holder did not wait for the first";
  *first = platform::FileLock{};
}

}  // namespace

TEST(FileLock, TryLockTakesOnlyAFreeLockAndNeverWaits) {
  TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_symlink(dir / "elsewhere.lock", dir / "link.lock");
  for (const char* lock_name : {"a.lock", "records"}) {
    SCOPED_TRACE(lock_name);
    auto first = platform::try_lock_file(dir / lock_name);
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE((*first)->held());
    auto second = platform::try_lock_file(dir / lock_name);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "a held lock was taken again";
    **first = platform::FileLock{};
    auto third = platform::try_lock_file(dir / lock_name);
    ASSERT_TRUE(third && *third) << "the lock stayed taken after its holder let go";
  }
  auto link = platform::try_lock_file(dir / "link.lock");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), std::error_code(ELOOP, std::system_category()));
  EXPECT_FALSE(fs::exists(dir / "elsewhere.lock"));
}
