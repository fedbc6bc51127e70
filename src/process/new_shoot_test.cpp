/*
 * Checks the parts of a new shoot that need no service: the failure texts, the JSON of the result,
 * the sort by index and the building of packs. The first three work on values in memory and
 * compare exact results. The pack tests write small files into a temporary folder, run build_packs
 * on them and compare the pack bytes with the ranges it stored in the photos.
 */
#include "process/process_internal.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "json/json.hpp"
#include "support/testing.hpp"

namespace process {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(DebugOption, QuotesAndEscapesBothTexts) {
  struct Case {
    std::optional<records::Failure> failure;
    std::string expected;
  };
  // The expected texts are raw literals, so a backslash in them is a real character of the output.
  // The last parenthesis before each closing quote ends the literal and is not part of the text.
  const Case cases[] = {
      {std::nullopt, "None"},
      {records::Failure{"IMG_0001.HEIC", "HEIF/HEIC decoding is not available in this build"},
       R"(Some(("IMG_0001.HEIC", "HEIF/HEIC decoding is not available in this build")))"},
      {records::Failure{"a\"b\\c.jpg", "line1\nline2\ttab\r\x1b"},
       R"(Some(("a\"b\\c.jpg", "line1\nline2\ttab\r\u{1b}")))"},
      {records::Failure{"写真.jpg", "壊れています"}, R"(Some(("写真.jpg", "壊れています")))"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_option(c.failure), c.expected);
}

TEST(DebugOption, AllFailedTextNamesRowCountAndFirstFailure) {
  EXPECT_EQ(all_failed_text(3, records::Failure{"IMG_0001.HEIC", "HEIF/HEIC decoding is not available in this build"}),
            "全 3 枚の圧縮に失敗しました(先頭: Some((\"IMG_0001.HEIC\", \"HEIF/HEIC decoding is not available in "
            "this build\")))");
}

// Compares the whole string, so a renamed, moved or added member fails here. Each failure is
// written as a two-element array, not as an object.
TEST(ProcessResultJson, MembersInOrderWithFailurePairs) {
  ProcessResult r;
  r.project_id = "p1";
  r.code = "ABC";
  r.share_url = "https://x/s/ABC";
  r.photo_count = 2;
  r.failed = {{"b.heic", "HEIF/HEIC decoding is not available in this build"}};
  r.total_source_bytes = 123;
  // Previews and thumbnails together, while the average below covers only the previews: 500000 / 2
  // / 1024 = 244.140625.
  r.total_preview_bytes = 500000 + 20000;
  r.avg_preview_kb = 244.140625;
  r.elapsed_secs = 1.5;
  EXPECT_EQ(serialize_process_result(r),
            R"({"project_id":"p1","code":"ABC","share_url":"https://x/s/ABC","photo_count":2,)"
            R"("failed":[["b.heic","HEIF/HEIC decoding is not available in this build"]],)"
            R"("total_source_bytes":123,"total_preview_bytes":520000,"avg_preview_kb":244.140625,"elapsed_secs":1.5})");
}

// Two photos share index 3, and their filenames show which came first before the sort.
TEST(SortCompressed, StableByIndex) {
  std::vector<records::ManifestPhoto> photos(4);
  photos[0].index = 3;
  photos[0].original_filename = "first 3";
  photos[1].index = 1;
  photos[2].index = 3;
  photos[2].original_filename = "second 3";
  photos[3].index = 2;
  sort_compressed_by_index(photos);
  EXPECT_EQ(photos[0].index, 1u);
  EXPECT_EQ(photos[1].index, 2u);
  EXPECT_EQ(photos[2].original_filename, "first 3");
  EXPECT_EQ(photos[3].original_filename, "second 3");
}

// 250 photos with gaps in their indexes: three packs of each kind, offsets the
// running sums of the lengths, every byte range giving back the photo's file.
TEST(BuildPacks, HundredPerPackWithExactByteRanges) {
  TempDir work;
  // build_packs creates only its own pk folder, so the test makes the source folders itself.
  std::filesystem::create_directories(work.path() / "p");
  std::filesystem::create_directories(work.path() / "t");
  std::vector<records::ManifestPhoto> photos;
  for (std::uint32_t n = 0; n < 250; ++n) {
    records::ManifestPhoto p;
    // The indexes run 1, 3, 5 up to 499, so a pack chosen by index instead of position would show
    // up below.
    p.index = n * 2 + 1;
    p.preview_key = fmt::format("p/{:04}.jpg", p.index);
    p.thumb_key = fmt::format("t/{:04}.jpg", p.index);
    // Lengths differ from photo to photo, and the fill letter changes with each one, so a range
    // that is off by a byte gives the wrong text. Previews take 100 to 349 bytes, thumbnails 10 to
    // 16.
    write_file(work.path() / p.preview_key, std::string(100 + n, static_cast<char>('a' + n % 26)));
    write_file(work.path() / p.thumb_key, std::string(10 + n % 7, static_cast<char>('A' + n % 26)));
    photos.push_back(p);
  }
  auto packs = build_packs(photos, work.path());
  ASSERT_TRUE(packs) << packs.error();
  std::vector<std::string> names;
  for (const auto& pack : *packs) names.push_back(pack.name);
  EXPECT_EQ(names, (std::vector<std::string>{"p-0001.pack", "p-0002.pack", "p-0003.pack", "t-0001.pack", "t-0002.pack",
                                             "t-0003.pack"}));
  // Position 100 has index 201 and opens the second pack, so its offset starts again at 0.
  EXPECT_EQ(photos[100].pack_key, "pk/p-0002.pack");
  EXPECT_EQ(photos[100].pack_offset, 0u);
  EXPECT_EQ(photos[249].thumb_pack_key, "pk/t-0003.pack");

  for (const auto& pack : *packs) {
    const std::string bytes = read_file(pack.path);
    std::uint64_t covered = 0;
    for (const auto& p : photos) {
      const bool preview = pack.name[0] == 'p';
      const auto& key = preview ? p.pack_key : p.thumb_pack_key;
      // Skips photos that lie in another pack. A match also proves that the key is set, and the
      // offset and length read next are set along with it.
      if (key != "pk/" + pack.name) continue;
      const std::uint64_t offset = *(preview ? p.pack_offset : p.thumb_pack_offset);
      const std::uint64_t len = *(preview ? p.pack_len : p.thumb_pack_len);
      // `covered` is the sum of the lengths so far, so equality rules out both gaps and overlaps.
      EXPECT_EQ(offset, covered) << pack.name;
      EXPECT_EQ(bytes.substr(offset, len), read_file(work.path() / (preview ? p.preview_key : p.thumb_key)));
      covered += len;
    }
    // No bytes may follow the last photo's range.
    EXPECT_EQ(covered, bytes.size()) << pack.name;
  }
}

// Neither file exists. Previews are packed first, so the error names the preview key, and it is
// the key relative to the work folder, not the full path.
TEST(BuildPacks, MissingPhotoFileNamesItsKey) {
  TempDir work;
  std::vector<records::ManifestPhoto> photos(1);
  photos[0].index = 7;
  photos[0].preview_key = "p/0007.jpg";
  photos[0].thumb_key = "t/0007.jpg";
  auto packs = build_packs(photos, work.path());
  ASSERT_FALSE(packs);
  EXPECT_EQ(packs.error(), "p/0007.jpg: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace process
