/*
 * Runs whole imports against real folders in a temporary directory and compares the returned
 * counts, the error texts and the files on disk with literal expectations. Small builders make the
 * manifest and options, and the fixture holds the originals, so a test adds files, imports, then
 * looks at the destination. The CSV is read back through python3 rather than through the project's
 * own code. Tests that change the working directory, the file-size limit or the mounts undo that
 * or confine it to a child process. The remaining tests call the index, the extension check and
 * the CSV escaping directly.
 */
#include "import/import_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "import/peers_for_test.hpp"
#include "json/json.hpp"
#include "platform/walk_for_test.hpp"
#include "support/child.hpp"
#include "support/testing.hpp"

namespace {
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run;
using testing_support::shell_word;
using testing_support::write_file;

// A start marker followed directly by an end marker: enough of a JPEG stream for the XMP segment
// to be inserted. It holds no zero byte, so the string keeps all four bytes.
const std::string kTinyJpeg = "\xFF\xD8\xFF\xD9";

records::SelectionPhoto photo(std::string name, std::string status, std::optional<std::uint8_t> rating = std::nullopt,
                              std::optional<std::string> comment = std::nullopt) {
  records::SelectionPhoto p;
  p.original_filename = std::move(name);
  p.status = std::move(status);
  p.rating = rating;
  p.comment = std::move(comment);
  return p;
}

records::SelectionManifest manifest(std::vector<records::SelectionPhoto> photos, std::string project_id = "p1") {
  records::SelectionManifest m;
  m.schema = "selects.selection/v1";
  m.project_id = std::move(project_id);
  m.project_title = "結婚式";
  m.photos = std::move(photos);
  return m;
}

records::ImportOptions options(const fs::path& originals, bool prefer_raw,
                               std::optional<std::string> dest = std::nullopt,
                               std::optional<std::string> suffix = std::nullopt) {
  // Filled by position, so the order must follow the fields of ImportOptions: the destination
  // comes before prefer_raw, although this helper takes them the other way round.
  return {originals.string(), std::move(dest), prefer_raw, std::move(suffix)};
}

using testing_support::names_in;

// The rows of a CSV file as python3's csv module reads them.
std::vector<std::vector<std::string>> csv_rows(const fs::path& csv) {
  // newline='' stops Python from translating line breaks, so a "\r" or "\n" inside a quoted cell
  // comes back as it was written.
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))\n";
  auto [status, out] = run("python3 -c " + shell_word(script) + " " + shell_word(csv));
  EXPECT_EQ(status, 0);
  auto v = json::parse_value(out);
  // Output that is not JSON gives no rows, so a comparison with expected rows fails instead of
  // reading a missing value.
  if (!v) return {};
  return v->get<std::vector<std::vector<std::string>>>();
}

// The originals lie one level down, in "shoot", so that a default destination, which is placed
// beside them, still falls inside the temporary directory.
class ImportSelection : public ::testing::Test {
 protected:
  fs::path originals() const { return dir_ / "shoot" / "originals"; }
  fs::path add(const std::string& rel, const std::string& bytes = kTinyJpeg) const {
    write_file(originals() / rel, bytes);
    return originals() / rel;
  }
  testing_support::TempDir dir_;
};

TEST_F(ImportSelection, MatchesByStemAndPrefersRaw) {
  add("a/IMG_0001.CR3", "raw");
  add("b/img_0001.JPG");
  add("IMG_0002.jpeg");
  struct Case {
    std::string name;
    bool prefer_raw;
    std::set<std::string> copies;
    std::uint64_t raw_copied;
  };
  // Matching ignores the extension, the letter case and any folders in the client's name. IMG_0001
  // has a RAW and a JPEG: prefer_raw takes the RAW alone, otherwise both are copied, yet copied
  // stays 1 because it counts photos, not files. The RAW gets a sidecar while the JPEG carries its
  // XMP inside. IMG_0002 has no RAW, so its JPEG is copied even with prefer_raw.
  const Case cases[] = {
      {"IMG_0001.jpg", true, {"IMG_0001.CR3", "IMG_0001.xmp"}, 1},
      {"IMG_0001.jpg", false, {"IMG_0001.CR3", "IMG_0001.xmp", "img_0001.JPG"}, 1},
      {"img_0002.PNG", true, {"IMG_0002.jpeg"}, 0},
      {"client/folder/IMG_0002", false, {"IMG_0002.jpeg"}, 0},
      {"C:\\shoot\\IMG_0002.tif", false, {"IMG_0002.jpeg"}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh destination for each case, since copies left by an earlier one would show up in
    // names_in.
    const fs::path dest = dir_ / ("out" + std::to_string(n++));
    auto r = import::import_selection(manifest({photo(c.name, "keep", 3)}), options(originals(), c.prefer_raw, dest));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names_in(dest / "keep"), c.copies) << c.name;
    EXPECT_EQ(r->copied, 1u) << c.name;
    EXPECT_EQ(r->raw_copied, c.raw_copied) << c.name;
  }
}

TEST_F(ImportSelection, SameFileNameInTwoFoldersLeavesTheOneWalkedLast) {
  // The middle byte tells the two files apart. The letters x and y are not hex digits, so they end
  // the \xD8 escape instead of becoming part of it.
  add("x/IMG_0003.jpg", "\xFF\xD8x\xFF\xD9");
  add("y/IMG_0003.jpg", "\xFF\xD8y\xFF\xD9");
  auto r = import::import_selection(manifest({photo("IMG_0003.jpg", "keep")}), options(originals(), false));
  ASSERT_TRUE(r) << r.error();
  const auto rows = csv_rows(r->csv_path);
  ASSERT_EQ(rows.size(), 2u);
  // The walk order of x and y is not assumed: matched_paths lists both paths in that order, joined
  // by ";", and the text after the ";" is the file walked last.
  const std::string last = rows[1][4].substr(rows[1][4].find(';') + 1);
  // Both files share one target name, so the later copy replaces the earlier. The copy is not
  // byte-equal to its source, because the packet has been embedded.
  EXPECT_EQ(read_file(fs::path(r->dest) / "keep" / "IMG_0003.jpg"),
            *import::embed_xmp(read_file(last), import::xmp_packet(std::nullopt, std::nullopt)));
}

TEST_F(ImportSelection, DestinationFolderNames) {
  add("IMG_1.jpg");
  const std::string shoot = (dir_ / "shoot").string();
  struct Case {
    std::string project_id;
    std::optional<std::string> dest;
    std::optional<std::string> suffix;
    std::string expected;
  };
  // Each of these characters takes three bytes in UTF-8, so the case shows that the limit of 40
  // counts characters: 120 bytes stay, and none is cut in the middle.
  std::string japanese50;
  for (int i = 0; i < 50; ++i) japanese50 += "写";
  std::string japanese40;
  for (int i = 0; i < 40; ++i) japanese40 += "写";
  // The suffix "  山田/様 ." is trimmed to "山田/様 .", then "/" becomes "_", and then the final "." and
  // the space before it go, leaving "山田_様". Suffixes with nothing left add no "_" either, and a
  // chosen folder ignores the suffix. The last id needs its length of 5, because a plain literal
  // would end at the zero byte.
  const Case cases[] = {
      {"AbC-12_z", std::nullopt, std::nullopt, shoot + "/moravend_selected_AbC-12_z"},
      {"p1", std::nullopt, std::string("  山田/様 ."), shoot + "/moravend_selected_p1_山田_様"},
      {"p1", std::nullopt, std::string(" . .. "), shoot + "/moravend_selected_p1"},
      {"p1", std::nullopt, std::string("\u3000\t"), shoot + "/moravend_selected_p1"},
      {"p1", std::nullopt, japanese50, shoot + "/moravend_selected_p1_" + japanese40},
      {"p1", std::string(" \t"), std::nullopt, shoot + "/moravend_selected_p1"},
      {"p1", (dir_ / "chosen").string(), std::string("ignored"), (dir_ / "chosen").string()},
      // Ids from a service or a manifest file cannot steer the folder elsewhere.
      {"x/../../y", std::nullopt, std::nullopt, shoot + "/moravend_selected_x_.._.._y"},
      {"/etc", std::nullopt, std::nullopt, shoot + "/moravend_selected__etc"},
      {"..", std::nullopt, std::nullopt, shoot + "/moravend_selected_.."},
      {std::string("a\0b\\c", 5), std::nullopt, std::nullopt, shoot + "/moravend_selected_a_b_c"},
  };
  for (const auto& c : cases) {
    auto r = import::import_selection(manifest({photo("IMG_1.jpg", "keep")}, c.project_id),
                                      options(originals(), false, c.dest, c.suffix));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dest, c.expected);
    EXPECT_TRUE(fs::exists(fs::path(c.expected) / "keep" / "IMG_1.jpg")) << c.expected;
    // five_star is created even though no photo here is rated.
    EXPECT_TRUE(fs::is_directory(fs::path(c.expected) / "five_star")) << c.expected;
  }
  // Nothing landed outside the shoot folder and the chosen one.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"shoot", "chosen"}));
}

TEST_F(ImportSelection, ListFilesCountsAndCopies) {
  const fs::path p1 = add("IMG_0001.jpg");
  const fs::path p2 = add("=IMG_0002.jpg");
  const fs::path p3 = add("IMG_0003.jpg");
  const fs::path p4 = add("sub/IMG_0004.jpg");
  const fs::path p6 = add("IMG_0006.jpg");
  const fs::path p7 = add("+IMG_7.nef", "raw");
  auto first = photo("IMG_0001.jpg", "keep", 5, "  最高, \"です\"\n二行目 ");
  first.selected_at = "2024-05-01T10:00:00Z";
  // Only the exact status "keep" counts, so "Keep" and "reject" are left out of keep_total. The
  // comment "\t" is blank and counts as none. IMG_0005 has no original, and +IMG_7.jpg matches a
  // file with another extension.
  const auto m = manifest({first, photo("=IMG_0002.jpg", "keep", 6, "-1, 2"), photo("IMG_0003.jpg", "reject", 5, "\t"),
                           photo("IMG_0004.jpg", "Keep", std::nullopt, "@mention"), photo("IMG_0005.jpg", "keep"),
                           photo("IMG_0006.jpg", "keep", 0, "a\rb"), photo("+IMG_7.jpg", "keep")});
  auto r = import::import_selection(m, options(originals(), true));
  ASSERT_TRUE(r) << r.error();
  const fs::path dest = dir_ / "shoot" / "moravend_selected_p1";

  // Five photos are kept; IMG_0005 is missing, which leaves 4 copied. five_star is 2 from the
  // ratings 5 and 6, as the 5 on the rejected photo does not count. comments is 4 because IMG_0004
  // is included although it is not kept.
  EXPECT_EQ(import::serialize_import_result(*r),
            "{\"dest\":\"" + dest.string() +
                "\",\"keep_total\":5,\"copied\":4,\"five_star\":2,\"missing\":[\"IMG_0005.jpg\"],\"csv_path\":\"" +
                (dest / "selection.csv").string() + "\",\"comments\":4,\"raw_copied\":1}");

  // The CSV lists all photos of the manifest, kept or not, with their matched paths. Rating and
  // status appear as received (6, "Keep"), comments are trimmed, and cells starting with "=", "-",
  // "@" or "+" gain an apostrophe.
  const std::vector<std::vector<std::string>> expected_rows = {
      {"original_filename", "rating", "status", "selected_at", "matched_paths", "comment"},
      {"IMG_0001.jpg", "5", "keep", "2024-05-01T10:00:00Z", p1.string(), "最高, \"です\"\n二行目"},
      {"'=IMG_0002.jpg", "6", "keep", "", p2.string(), "'-1, 2"},
      {"IMG_0003.jpg", "5", "reject", "", p3.string(), ""},
      {"IMG_0004.jpg", "", "Keep", "", p4.string(), "'@mention"},
      {"IMG_0005.jpg", "", "keep", "", "", ""},
      {"IMG_0006.jpg", "0", "keep", "", p6.string(), "a\rb"},
      {"'+IMG_7.jpg", "", "keep", "", p7.string(), ""},
  };
  EXPECT_EQ(csv_rows(dest / "selection.csv"), expected_rows);
  // The plain lists take no apostrophe. This one holds the kept names, the missing IMG_0005.jpg
  // among them, and has no final line break.
  EXPECT_EQ(read_file(dest / "keep_filenames.txt"),
            "IMG_0001.jpg\n=IMG_0002.jpg\nIMG_0005.jpg\nIMG_0006.jpg\n+IMG_7.jpg");
  // Line breaks inside a comment become spaces, so each comment stays on one line of the file;
  // here the last line does end with a break.
  EXPECT_EQ(read_file(dest / "comments.txt"),
            "IMG_0001.jpg\t最高, \"です\" 二行目\n=IMG_0002.jpg\t-1, 2\nIMG_0004.jpg\t@mention\nIMG_0006.jpg\ta b\n");
  const std::string selection = read_file(dest / "selection.json");
  EXPECT_EQ(selection, *import::write_selection_json(m));
  EXPECT_EQ(records::parse_selection_manifest(selection), m);

  // A photo goes into one folder or the other, not both. Only the rating of exactly 5 lands in
  // five_star; the one rated 6 is in keep.
  EXPECT_EQ(names_in(dest / "five_star"), (std::set<std::string>{"IMG_0001.jpg"}));
  EXPECT_EQ(names_in(dest / "keep"),
            (std::set<std::string>{"=IMG_0002.jpg", "IMG_0006.jpg", "+IMG_7.nef", "+IMG_7.xmp"}));
  // A rating above 5 is 5 in the XMP; no rating is 0.
  EXPECT_NE(read_file(dest / "keep" / "=IMG_0002.jpg").find("xmp:Rating=\"5\""), std::string::npos);
  EXPECT_NE(read_file(dest / "keep" / "+IMG_7.xmp").find("xmp:Rating=\"0\""), std::string::npos);
  // Embedding rewrites the copy, so the original must still hold its four bytes.
  EXPECT_EQ(read_file(p1), kTinyJpeg);
}

TEST_F(ImportSelection, EmptySelection) {
  // The folder has to exist even for an empty selection, since indexing a missing one is an error.
  fs::create_directories(originals());
  auto r = import::import_selection(manifest({}), options(originals(), false));
  ASSERT_TRUE(r) << r.error();
  const fs::path dest = dir_ / "shoot" / "moravend_selected_p1";
  EXPECT_EQ(*r, (import::ImportResult{dest.string(), 0, 0, 0, {}, (dest / "selection.csv").string(), 0, 0}));
  // There is no comments.txt when no photo has a comment, whereas the other list files are written
  // even without photos.
  EXPECT_EQ(names_in(dest),
            (std::set<std::string>{"keep", "five_star", "selection.csv", "keep_filenames.txt", "selection.json"}));
  EXPECT_EQ(read_file(dest / "selection.csv"), "original_filename,rating,status,selected_at,matched_paths,comment\n");
  EXPECT_EQ(read_file(dest / "keep_filenames.txt"), "");
}

TEST_F(ImportSelection, WhichFilesTheIndexSees) {
  add(".IMG_1.jpg");
  add("IMG_2.\xff");
  add(".dot/IMG_3.jpg");
  add("IMG_4", "no extension");
  // The link points to a regular file that is indexed itself, so IMG_5 being reported missing
  // shows that links are not taken as originals.
  fs::create_symlink(originals() / "IMG_4", originals() / "IMG_5.jpg");
  auto r = import::import_selection(
      manifest({photo("IMG_1.jpg", "keep"), photo("IMG_2.jpg", "keep"), photo("IMG_3.jpg", "keep"),
                photo("IMG_4.jpg", "keep"), photo("IMG_5.jpg", "keep")}),
      options(originals(), false));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->missing, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_5.jpg"}));
  // The leading "." excludes files but not folders: .dot is entered and IMG_3.jpg found. IMG_4 has
  // no extension, so its whole name is the key and its sidecar gets ".xmp" appended.
  EXPECT_EQ(names_in(fs::path(r->dest) / "keep"), (std::set<std::string>{"IMG_3.jpg", "IMG_4", "IMG_4.xmp"}));
}

TEST(OriginalsIndex, MeetsEveryFileOnceWhateverLeadsBack) {
  testing_support::TempDir dir;
  testing_support::LoopingTree tree(dir.path());
  testing_support::expect_each_photo_once(tree, [&] {
    auto index = import::index_originals(tree.root);
    // A failed walk hands back its error text as the only name, so the cause is not lost in an
    // empty list.
    if (!index) return std::vector<std::string>{index.error()};
    std::vector<std::string> names;
    for (const auto& [key, paths] : *index) {
      for (const auto& path : paths) names.push_back(path.filename().string());
    }
    return names;
  });
}

// A folder path longer than the system allows: the walk cannot open it, whoever
// runs the test (permission bits do not stop root).
fs::path make_too_deep_folder(const fs::path& base) {
  const std::string level(200, 'd');
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  fs::path deep = base;
  // Each level adds 201 bytes with its "/", so 25 levels make 5025, beyond the 4096 that Linux
  // allows for a path. mkdirat and openat work from the parent's descriptor, because the full path
  // would be refused.
  for (int i = 0; i < 25 && fd >= 0; ++i) {
    ::mkdirat(fd, level.c_str(), 0700);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // The parent is already closed, so one descriptor is open at a time; a failed openat gives -1
    // and ends the loop.
    fd = next;
    deep /= level;
  }
  if (fd >= 0) ::close(fd);
  return deep;
}

TEST_F(ImportSelection, Failures) {
  add("IMG_1.jpg");
  // The name says JPEG but the bytes are a PNG signature. The embedding is chosen by extension, so
  // this file reaches it and is refused there.
  add("IMG_2.jpg", "\x89PNG\r\n\x1a\n");
  const std::string originals_text = originals().string();
  const fs::path file = dir_ / "a-file";
  write_file(file, "x");
  struct Case {
    std::string what;
    std::function<records::ImportOptions()> prepare;
    std::vector<records::SelectionPhoto> photos;
    std::string error;
  };
  // The prepare functions run just before their import and put the obstacle in place. Cases
  // without photos fail before or after the copying stage, on the folders or on a list file. In
  // the d3 case the order of the photos matters: IMG_1 is copied before IMG_2 fails, which is
  // checked after the loop.
  const std::vector<Case> cases = {
      {"no originals folder",
       [&] { return options(dir_ / "none", false); },
       {},
       "元フォルダが見つかりません: " + (dir_ / "none").string()},
      {"originals folder is a file",
       [&] { return options(file, false); },
       {},
       "元フォルダが見つかりません: " + file.string()},
      {"destination below a file",
       [&] { return options(originals(), false, (file / "dest").string()); },
       {},
       "Not a directory (os error 20)"},
      {"copy target is a folder",
       [&] {
         fs::create_directories(dir_ / "d1" / "keep" / "IMG_1.jpg");
         return options(originals(), false, (dir_ / "d1").string());
       },
       {photo("IMG_1.jpg", "keep")},
       "コピー失敗 " + originals_text + "/IMG_1.jpg: Invalid argument (os error 22)"},
      {"list file is a folder",
       [&] {
         fs::create_directories(dir_ / "d2" / "selection.csv");
         return options(originals(), false, (dir_ / "d2").string());
       },
       {},
       "Is a directory (os error 21)"},
      {"jpg that is a PNG",
       [&] { return options(originals(), false, (dir_ / "d3").string()); },
       {photo("IMG_1.jpg", "keep"), photo("IMG_2.jpg", "keep")},
       "XMP埋め込み失敗 " + (dir_ / "d3" / "keep" / "IMG_2.jpg").string() + ": JPEG ではありません"},
  };
  for (const auto& c : cases) {
    auto r = import::import_selection(manifest(c.photos), c.prepare());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // What was copied before the failure stays.
  EXPECT_TRUE(fs::exists(dir_ / "d3" / "keep" / "IMG_1.jpg"));

  // The walk names the first folder that it cannot open.
  const fs::path deep = make_too_deep_folder(originals());
  auto r = import::import_selection(manifest({}), options(originals(), false));
  ASSERT_FALSE(r);
  // The path in this error is thousands of characters long, so a failure prints only the end of
  // it.
  EXPECT_TRUE(r.error().ends_with(": File name too long (os error 36)")) << r.error().substr(r.error().size() - 60);
  const std::string failed_folder = r.error().substr(0, r.error().rfind(": "));
  // The added "/" demands a whole-component match: the named folder must be a true ancestor of the
  // deepest one.
  EXPECT_TRUE(deep.string().starts_with(failed_folder + "/"));
  // A length this close to the limit shows that the walk went down as far as it could before
  // failing.
  EXPECT_GT(failed_folder.size(), 4000u);
  // rm copes with a tree whose full paths exceed the limit.
  run("rm -rf " + shell_word(originals() / std::string(200, 'd')));
}

// The photographer's files are never written to, even when the destination
// reaches them by another spelling.
TEST_F(ImportSelection, NeverWritesOverAnOriginal) {
  const fs::path sel = dir_ / "sel";
  write_file(sel / "keep" / "IMG_1.jpg", kTinyJpeg);
  // The destination's keep folder is the originals folder itself. IMG_2 has no original, which
  // makes it missing and not a failure.
  auto r = import::import_selection(manifest({photo("IMG_1.jpg", "keep", 5), photo("IMG_2.jpg", "keep", 2)}),
                                    options(sel / "keep", false, sel.string()));
  ASSERT_TRUE(r) << r.error();  // rated 5: goes to five_star, not over itself
  // With rating 2 the target becomes sel/keep/IMG_1.jpg, the very file being copied, so the import
  // must refuse it.
  r = import::import_selection(manifest({photo("IMG_1.jpg", "keep", 2)}), options(sel / "keep", false, sel.string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "コピー失敗 " + (sel / "keep" / "IMG_1.jpg").string() + ": コピー先が元のファイルです");
  EXPECT_EQ(read_file(sel / "keep" / "IMG_1.jpg"), kTinyJpeg);
}

// With the originals folder given as ".", the destination lies inside it; a
// second import must not take the first one's copies for originals.
TEST_F(ImportSelection, DestinationInsideTheOriginalsFolder) {
  add("IMG_1.jpg");
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so results are collected first and
  // asserted only after it is restored: a failing ASSERT_TRUE leaves the test at once.
  fs::current_path(originals());
  std::vector<import::Result<import::ImportResult>> runs;
  for (int i = 0; i < 2; ++i)
    runs.push_back(import::import_selection(manifest({photo("IMG_1.jpg", "keep")}), options(".", false)));
  fs::current_path(before);
  for (const auto& r : runs) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dest, "moravend_selected_p1");
    EXPECT_EQ(r->copied, 1u);
  }
  // copied counts photos and would be 1 in any case. The single path here is the real proof: a
  // copy taken for an original would add a second one after ";".
  EXPECT_EQ(csv_rows(originals() / "moravend_selected_p1" / "selection.csv")[1][4], "./IMG_1.jpg");
}

TEST(IsRawExtension, Extensions) {
  for (const char* raw : {"a.cr3", "a.CR2", "b/c.Nef", "x.arw", "x.raf", "x.orf", "x.rw2", "x.DNG"}) {
    EXPECT_TRUE(import::is_raw_extension(raw)) << raw;
  }
  // A name that only starts with a dot, such as ".cr3", has no extension in std::filesystem, and
  // "a.cr3.jpg" counts by its last one.
  for (const char* other : {"a.jpg", "cr3", ".cr3", "a.cr3.jpg", "a.", "a.\xff"}) {
    EXPECT_FALSE(import::is_raw_extension(other)) << other;
  }
}

TEST(EscapeCsvCell, Rules) {
  // The apostrophe goes in before the quoting, so "-x, y" becomes '-x, y and is then quoted for
  // its comma. Only the first character matters: "a=b" stays as it is. A leading tab gets the
  // apostrophe but needs no quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"=1+1", "'=1+1"},
      {"-x, y", "\"'-x, y\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"bare\rcr", "\"bare\rcr\""},
      {"\tx", "'\tx"},
      {"@a", "'@a"},
      {"+", "'+"},
      {"a=b", "a=b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(import::escape_csv_cell(in), out) << in;
}

// A copy cut short by a full disk or a file-size limit leaves nothing under the
// copy's name in keep (neither a cut-off photo nor a temporary file), and the
// text names the real cause.
TEST_F(ImportSelection, ACutCopyLeavesNoFileAndNamesItsCause) {
  // 3 MiB exceeds both 2 MiB limits below, so the copy breaks off partway. The original is written
  // here, before any limit applies.
  std::string raw(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 37 % 253);
  const fs::path source = add("IMG_0007.CR3", raw);
  const std::string source_text = source.string();
  struct Case {
    const char* what;
    rlim_t size_limit;  // 0: none
    bool full_disk;     // a 2 MB tmpfs as the destination
    std::string cause;
  };
  const Case cases[] = {
      {"file-size limit", 2 * 1024 * 1024, false, "File too large (os error 27)"},
      {"full disk", 0, true, "No space left on device (os error 28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = dir_ / c.what;
    fs::create_directories(dest);
    // A file-size limit holds for the whole process, so it is set in a child and cannot affect
    // other tests. The child reports its outcome as a string, which the parent checks.
    const std::string got = testing_support::in_child([&]() -> std::string {
      // Where the mount is refused, this marker makes the parent skip the case instead of failing
      // it.
      if (c.full_disk && !testing_support::mount_private_tmpfs(dest, 2 * 1024 * 1024)) return "not possible here";
      std::optional<testing_support::FileSizeLimit> limit;
      if (c.size_limit != 0) limit.emplace(c.size_limit);
      auto r = import::import_selection(manifest({photo("IMG_0007.jpg", "keep")}),
                                        options(originals(), false, dest.string()));
      // An import that succeeds yields "imported", which matches no expected text and so fails the
      // check.
      std::string outcome = r ? std::string("imported") : r.error();
      // Looked at from inside the child: a tmpfs is gone once it exits.
      if (fs::exists(dest / "keep") && !names_in(dest / "keep").empty()) outcome += " (keep is not empty)";
      return outcome;
    });
    if (got == "not possible here") continue;
    EXPECT_EQ(got, "コピー失敗 " + source_text + ": " + c.cause);
  }
}

}  // namespace
