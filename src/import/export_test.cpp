/*
 * Tests the export of approved photos, from choosing names out of JSON to the files that end up on
 * disk. The fixture builds a small shoot in a temporary folder, and each file's content names its
 * original path, so a test can tell which source a copy came from. The cases cover matching, the
 * choice of destination, exports onto the originals themselves, and errors.
 */
#include <set>

#include <gtest/gtest.h>

#include "import/import_internal.hpp"
#include "json/json.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

TEST(ApprovedNames, PicksApprovedItemsWithAStringName) {
  // Only the first and last items pass. The status is compared with case, a non-text name or
  // status drops the item, and the repeated A.jpg stays in the list twice.
  auto items = json::parse_value(R"([
    {"original_filename": "A.jpg", "status": "approved"},
    {"original_filename": "B.jpg", "status": "Approved"},
    {"original_filename": "C.jpg", "status": "refused"},
    {"original_filename": 7, "status": "approved"},
    {"status": "approved"},
    {"original_filename": "D.jpg"},
    {"original_filename": "E.jpg", "status": true},
    "approved",
    null,
    {"original_filename": "A.jpg", "status": "approved", "extra": 1}
  ])");
  ASSERT_TRUE(items);
  EXPECT_EQ(import::approved_names(items->get<std::vector<json::Value>>()),
            (std::vector<std::string>{"A.jpg", "A.jpg"}));
  EXPECT_TRUE(import::approved_names({}).empty());
}

using testing_support::names_in;

class ExportApproved : public ::testing::Test {
 protected:
  // Originals sit one level down, so the default destination appears beside them inside "shoot".
  fs::path finished() const { return dir_ / "shoot" / "finished"; }
  void add(const std::string& rel) const { write_file(finished() / rel, "bytes of " + rel); }
  testing_support::TempDir dir_;
};

TEST_F(ExportApproved, CopiesTheImageFilesOfEachName) {
  add("IMG_1.CR3");
  add("IMG_2.jpg");
  add("sub/IMG_2.HEIC");
  add("IMG_3.JPG");
  add("IMG_3.tif");
  // Names match without regard to case or extension, so img_2.jpg finds both IMG_2.jpg and
  // sub/IMG_2.HEIC. keep_total is 5 because the repeated IMG_3.jpg counts twice. copied is 3: one
  // for img_2.jpg and two for IMG_3.jpg. IMG_1 has just a CR3 and IMG_9 has no file, so both are
  // missing.
  auto r = import::export_approved("p1", {"IMG_1.jpg", "img_2.jpg", "IMG_3.jpg", "IMG_3.jpg", "IMG_9.jpg"}, finished(),
                                   std::nullopt);
  ASSERT_TRUE(r) << r.error();
  const fs::path dest = dir_ / "shoot" / "moravend_ok_p1";
  EXPECT_EQ(import::serialize_import_result(*r),
            "{\"dest\":\"" + dest.string() +
                "\",\"keep_total\":5,\"copied\":3,\"five_star\":0,\"missing\":[\"IMG_1.jpg\",\"IMG_9.jpg\"],"
                "\"csv_path\":\"\",\"comments\":0,\"raw_copied\":0}");
  // IMG_3.tif is left out although its name matches, as it is not among the supported image types.
  EXPECT_EQ(names_in(dest), (std::set<std::string>{"IMG_2.jpg", "IMG_2.HEIC", "IMG_3.JPG"}));
  EXPECT_EQ(read_file(dest / "IMG_2.HEIC"), "bytes of sub/IMG_2.HEIC");
}

TEST_F(ExportApproved, DestinationChoices) {
  add("IMG_1.jpg");
  add("deeper/IMG_2.png");
  const std::string shoot = (dir_ / "shoot").string();
  struct Case {
    std::string project_id;
    std::optional<std::string> dest;
    std::string expected;
  };
  // A blank destination counts as none given. Slashes in a project id become underscores, so
  // "../../escape" yields the single folder name "moravend_ok_.._.._escape" and cannot climb out
  // of the shoot.
  const Case cases[] = {
      {"p1", std::string(" \t"), shoot + "/moravend_ok_p1"},
      {"p1", (dir_ / "out").string(), (dir_ / "out").string()},
      {"../../escape", std::nullopt, shoot + "/moravend_ok_.._.._escape"},
      {"/abs", std::nullopt, shoot + "/moravend_ok__abs"},
  };
  for (const auto& c : cases) {
    auto r = import::export_approved(c.project_id, {"IMG_1.jpg", "IMG_2.jpg"}, finished(), c.dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dest, c.expected);
    EXPECT_EQ(names_in(c.expected), (std::set<std::string>{"IMG_1.jpg", "IMG_2.png"})) << c.expected;
  }
  // Nothing else may appear at the top of the temporary folder, which shows that no id led the
  // export elsewhere.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"shoot", "out"}));

  // An empty list of names is a success and still creates the destination.
  auto empty = import::export_approved("p2", {}, finished(), std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->keep_total + empty->copied, 0u);
  EXPECT_TRUE(fs::is_directory(dir_ / "shoot" / "moravend_ok_p2"));
}

// Files that already lie in the destination, by any spelling of their path, are
// left as they are and still counted.
TEST_F(ExportApproved, FilesAlreadyInTheDestinationStay) {
  add("IMG_1.jpg");
  add("sub/IMG_2.jpg");
  fs::create_directory_symlink(finished(), dir_ / "link");
  const std::vector<std::string> names = {"IMG_1.jpg", "IMG_2.jpg"};
  // The same folder is given plainly, with extra path parts, and through a symlink. The first
  // round copies sub/IMG_2.jpg up to the top; later rounds find both files under that name, yet
  // copied stays 2 because it counts names.
  for (const std::string& dest : {finished().string(), finished().string() + "//./", (dir_ / "link").string()}) {
    auto r = import::export_approved("p1", names, finished(), dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->copied, 2u) << dest;
    EXPECT_EQ(read_file(finished() / "IMG_1.jpg"), "bytes of IMG_1.jpg") << dest;
    EXPECT_EQ(read_file(finished() / "IMG_2.jpg"), "bytes of sub/IMG_2.jpg") << dest;
  }

  // An originals folder that is itself the default destination.
  const fs::path ok = dir_ / "moravend_ok_p9";
  // The folder's parent plus "moravend_ok_p9" is this folder again. IMG_5.jpg is therefore its own
  // target and is skipped, while the file in "inner" is copied up beside it.
  write_file(ok / "IMG_5.jpg", "top");
  write_file(ok / "inner" / "IMG_6.webp", "inner");
  auto r = import::export_approved("p9", {"IMG_5.jpg", "IMG_6.jpg"}, ok, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dest, ok.string());
  EXPECT_EQ(r->copied, 2u);
  EXPECT_EQ(read_file(ok / "IMG_5.jpg"), "top");
  EXPECT_EQ(read_file(ok / "IMG_6.webp"), "inner");
}

TEST_F(ExportApproved, Failures) {
  add("IMG_1.jpg");
  const fs::path file = dir_ / "a-file";
  write_file(file, "x");
  // A folder with the photo's name stands where the copy should go, so the destination opens
  // normally and the copy itself fails.
  fs::create_directories(dir_ / "blocked" / "IMG_1.jpg");
  struct Case {
    fs::path originals;
    std::optional<std::string> dest;
    std::string error;
  };
  // Each case stops at a different step: indexing the originals, creating a destination below a
  // regular file, and copying. Only the copy error names the source file; the second is the bare
  // system text.
  const Case cases[] = {
      {dir_ / "none", std::nullopt, "元フォルダが見つかりません: " + (dir_ / "none").string()},
      {finished(), (file / "x").string(), "Not a directory (os error 20)"},
      {finished(), (dir_ / "blocked").string(),
       "コピー失敗 " + (finished() / "IMG_1.jpg").string() + ": Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto r = import::export_approved("p1", {"IMG_1.jpg"}, c.originals, c.dest);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
