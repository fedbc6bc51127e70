/*
 * Checks the kept-copy code against real files in temporary folders: how names are chosen, what a
 * failure leaves behind, and how folder status is counted. Most file tests compare the full sorted
 * listing of a folder, so a stray temporary file fails them as surely as a missing copy. The
 * status test runs under a fake home, because the folder chosen for a project is registered there
 * and later calls depend on it. The JSON test compares exact strings, which pins key order as well
 * as content.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "kept/kept_internal.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::FakeHome;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  // Dot-prefixed names are listed too, so leftover temporary files show up in the comparisons.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no set order; sorting lets the result be compared with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KeptCopies, NamesCollideCaseInsensitivelyAndSameOriginalsReplace) {
  TempDir dir;
  write_file(dir / "work/1.jpg", "one");
  write_file(dir / "work/2.jpg", "two");
  write_file(dir / "work/3.jpg", "three");
  write_file(dir / "work/4.jpg", "four");
  write_file(dir / "kept/IMG_9.jpg", "old copy");
  const fs::path folder = dir / "kept";
  std::vector<fs::path> saved;
  // The second name equals the first once lower-cased but comes from another original, so it gets
  // " (2)" before its extension. The last two items share one original and so share one name.
  auto result = kept::keep_delivered_copies(folder,
                                            {{"IMG_1.jpg", dir / "work/1.jpg"},
                                             {"img_1.JPG", dir / "work/2.jpg"},
                                             {"IMG_9.jpg", dir / "work/3.jpg"},
                                             {"IMG_9.jpg", dir / "work/4.jpg"}},
                                            [&](const fs::path& p) { saved.push_back(p); });
  // Counts copies written, not files left: four writes end as three files.
  EXPECT_EQ(result.saved, 4u);
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(result.label, "ピクチャ/moravend/kept");
  // Sorted by byte value, so capitals come before lower case.
  EXPECT_EQ(entries_of(folder), (std::vector<std::string>{"IMG_1.jpg", "IMG_9.jpg", "img_1 (2).JPG"}));
  EXPECT_EQ(read_file(folder / "IMG_9.jpg"), "four") << "the later copy of one original replaces the earlier";
  // Callbacks follow item order, and the replaced copy is reported twice, once for each write.
  EXPECT_EQ(saved, (std::vector<fs::path>{folder / "IMG_1.jpg", folder / "img_1 (2).JPG", folder / "IMG_9.jpg",
                                          folder / "IMG_9.jpg"}));
}

TEST(KeptCopies, FailedCopiesLeaveNoFile) {
  TempDir dir;
  write_file(dir / "work/ok.jpg", "ok");
  // The missing source comes first, to show that one failure does not stop the items after it. A
  // null callback is allowed; it is tested before each call.
  auto result = kept::keep_delivered_copies(
      dir / "kept", {{"gone.jpg", dir / "work/missing.jpg"}, {"ok.jpg", dir / "work/ok.jpg"}}, nullptr);
  EXPECT_EQ(result.saved, 1u);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].first, "gone.jpg");
  EXPECT_EQ(result.failed[0].second, "No such file or directory (os error 2)");
  EXPECT_EQ(entries_of(dir / "kept"), (std::vector<std::string>{"ok.jpg"}));

  // A folder that cannot be made fails every item with its reason.
  write_file(dir / "blocked", "a file");
  // The parent of the target is a regular file, so creating the folder fails and no copy is tried.
  auto blocked = kept::keep_delivered_copies(dir / "blocked/kept", {{"a.jpg", dir / "work/ok.jpg"}}, nullptr);
  EXPECT_EQ(blocked.saved, 0u);
  EXPECT_EQ(blocked.failed, (records::FailureList{{"a.jpg", "Not a directory (os error 20)"}}));
}

TEST(KeptCopies, WriteViaPartFile) {
  TempDir dir;
  ASSERT_TRUE(kept::write_via_part_file(dir / "a.jpg", "new"));
  EXPECT_EQ(read_file(dir / "a.jpg"), "new");
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"a.jpg"}));

  // A rename that cannot replace its target (a folder) removes the temporary file.
  fs::create_directories(dir / "b.jpg/inside");
  // The target is a folder with something in it, so a file cannot be renamed over it. The listing
  // below must still hold just the two names.
  auto failed = kept::write_via_part_file(dir / "b.jpg", "bytes");
  ASSERT_FALSE(failed);
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  // A lone 0xff byte is not valid UTF-8, so the name is refused before anything is written.
  auto bad = kept::write_via_part_file(dir / "\xff.jpg", "bytes");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "名前が読めません");
}

// Another writer of the same copy is half-way through its temporary file (a
// download of the copy beside a delivery's kept copies): a write of its own
// neither truncates, takes nor renames that file, and both end with the copy
// under its final name.
TEST(KeptCopies, AnotherWritersTemporaryFileIsLeftAlone) {
  using Write = std::function<std::expected<void, std::string>(const fs::path& folder, const fs::path& source)>;
  // One way of writing a copy named IMG_1.jpg into the folder; both ways must pass the same
  // checks.
  struct Case {
    std::string name;
    Write write;
  };
  const Case cases[] = {
      {"kept copies of a delivery",
       [](const fs::path& folder, const fs::path& source) -> std::expected<void, std::string> {
         auto r = kept::keep_delivered_copies(folder, {{"IMG_1.jpg", source}}, nullptr);
         if (!r.failed.empty()) return std::unexpected(r.failed[0].second);
         return {};
       }},
      {"a download",
       [](const fs::path& folder, const fs::path& source) {
         return kept::write_via_part_file(folder / "IMG_1.jpg", read_file(source));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the second does not find the first one's copy.
    TempDir dir;
    write_file(dir / "work/0001.jpg", "ours");
    // Looks like a temporary name for the same copy. It must survive both the write and, in the
    // delivery case, the sweep that runs before copying.
    const fs::path others = dir / "kept/.IMG_1.jpg.part";
    write_file(others, "the other writer's first half");
    auto written = c.write(dir / "kept", dir / "work/0001.jpg");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(dir / "kept/IMG_1.jpg"), "ours");
    EXPECT_EQ(read_file(others), "the other writer's first half");
    EXPECT_EQ(entries_of(dir / "kept"), (std::vector<std::string>{".IMG_1.jpg.part", "IMG_1.jpg"}));
  }
}

TEST(KeptCopies, ResultJson) {
  // The initializer follows field order: folder, label, saved, locked, then failed, whose pairs
  // are written as two-element arrays.
  kept::KeptResult r{"/p/moravend/撮影", "ピクチャ/moravend/撮影", 2, 1, {{"a.jpg", "HTTP 500"}}};
  EXPECT_EQ(kept::kept_result_to_json(r),
            R"({"folder":"/p/moravend/撮影","label":"ピクチャ/moravend/撮影","saved":2,"locked":1,)"
            R"("failed":[["a.jpg","HTTP 500"]]})");
  // A folder without a value is written as null, not as an empty string or a left-out key.
  EXPECT_EQ(kept::serialize_kept_status({std::nullopt, "", 3}), R"({"folder":null,"label":"","missing":3})");
  EXPECT_EQ(kept::serialize_kept_status({"/x", "l", 0}), R"({"folder":"/x","label":"l","missing":0})");
}

TEST(KeptStatus, CountsDistinctMissingCopiesWithoutRegistering) {
  FakeHome home;
  // Four names but three distinct copies, since a.jpg and A.JPG differ only in case.
  const std::vector<std::string> names{"a.jpg", "A.JPG", "b.png", "c.jpg"};

  // Not registered, folder absent: the would-be name, nothing written.
  auto status = kept::kept_status("p1", "Shoot", names);
  EXPECT_EQ(status, (kept::KeptStatus{std::nullopt, "ピクチャ/moravend/Shoot", 3}));
  // Asking for the status must not register the project; the registry file would appear here if it
  // did.
  EXPECT_FALSE(fs::exists(home.data_folder() / "kept-folders.json"));

  // Registers the project, which the next status call relies on.
  auto folder = kept::resolve_kept_folder("p1", "Shoot");
  ASSERT_TRUE(folder);
  write_file(*folder / "a.jpg", "x");
  // Stands for b.png, whose copy is kept with a .jpg extension. With a.jpg also there, only c.jpg
  // is missing.
  write_file(*folder / "b.jpg", "x");
  // The new title is ignored: once registered, the project keeps its first folder, as the label
  // shows.
  status = kept::kept_status("p1", "Other title", names);
  EXPECT_EQ(status, (kept::KeptStatus{folder->string(), "ピクチャ/moravend/Shoot", 1}));

  // The folder exists as a file: no folder, every distinct name missing.
  auto file_folder = kept::resolve_kept_folder("p2", "Plain");
  ASSERT_TRUE(file_folder);
  // Resolving only picks the path without making the folder, so a plain file can be put in its
  // place.
  write_file(*file_folder, "not a folder");
  EXPECT_EQ(kept::kept_status("p2", "", names), (kept::KeptStatus{std::nullopt, "ピクチャ/moravend/Plain", 3}));

  testing_support::ScopedEnv env;
  env.set("HOME", std::nullopt);
  // Without HOME no folder or label can be worked out, and the count is then the raw number of
  // names, 4, with duplicates not merged.
  EXPECT_EQ(kept::kept_status("p1", "", names), (kept::KeptStatus{std::nullopt, "", 4}));
}

}  // namespace
