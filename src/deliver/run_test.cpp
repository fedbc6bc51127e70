/*
 * Checks the steps that turn photos into numbered deliveries and then into a report. A parsed
 * server reply goes through numbering_from_deliveries, whose result assign_numbers uses to give
 * each photo a number, and delivery_key spells that number as a file name. Later tests cover
 * grouping photos by number, gathering their outcomes, choosing the delivered ones to keep, and
 * writing the result as JSON. The inputs are built in memory, so the expected numbers can be
 * followed by hand.
 */
#include "deliver/deliver_internal.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace deliver {
namespace {

TEST(DeliveryKey, OnlyDigitsBetweenDSlashAndDotJpgCount) {
  struct Case {
    std::string key;
    std::optional<std::uint32_t> number;
  };
  // One leading plus is accepted, so "d/+5.jpg" gives 5, but a lone or doubled plus is refused.
  // The folder and the extension must match exactly, including case. 4294967295 is the largest
  // 32-bit value; one more gives no number instead of wrapping to 0.
  const Case cases[] = {
      {"d/0003.jpg", 3},
      {"d/+5.jpg", 5},
      {"d/4294967295.jpg", 4294967295u},
      {"d/.jpg", std::nullopt},
      {"d/-5.jpg", std::nullopt},
      {"d/5.JPG", std::nullopt},
      {"dt/0005.jpg", std::nullopt},
      {"d/5.png", std::nullopt},
      {"d/99999999999.jpg", std::nullopt},
      {"d/4294967296.jpg", std::nullopt},
      {"d/+.jpg", std::nullopt},
      {"d/1 2.jpg", std::nullopt},
      {"d/++1.jpg", std::nullopt},
      {"x/d/1.jpg", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_delivery_key(c.key), c.number) << c.key;
}

// Sets the name alone; tests that need full_key fill it in themselves.
DeliveryPhoto photo(std::string name) {
  DeliveryPhoto p;
  p.original_filename = std::move(name);
  return p;
}

TEST(Numbering, OldNamesKeepTheirNumbersNewOnesFollowTheHighest) {
  // The highest is 10, not 42 or 99: the 0042 entry has no text name and the 0099 entry lies under
  // "dt/", so neither counts. The bare string is skipped without spoiling the rest.
  auto reply = json::parse_value(R"({"deliveries":[
      {"key":"d/0003.jpg","original_filename":"A.jpg"},
      {"key":"d/0010.jpg","original_filename":"B.jpg"},
      {"key":"d/0042.jpg","original_filename":7},
      {"key":"dt/0099.jpg","original_filename":"X.jpg"},
      "junk"],
    "upload_with_thumb":true})");
  ASSERT_TRUE(reply);
  Numbering numbering = numbering_from_deliveries(*reply);
  EXPECT_TRUE(numbering.with_thumb);
  EXPECT_EQ(numbering.highest, 10u);
  // A.jpg is known and keeps 3; the two new names count on from 10 in the order given.
  auto numbers = assign_numbers({photo("A.jpg"), photo("C.jpg"), photo("D.jpg")}, numbering);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{3, 11, 12}));
  // The key text has no "d/" in front, unlike the keys that parse_delivery_key reads.
  EXPECT_EQ(delivery_key(numbers[0]), "0003.jpg");
}

TEST(Numbering, LaterEntryOfANameWinsButHigherStillRaisesTheHighest) {
  // A.jpg ends up with 4 from the later entry, yet 20 still counts as used, so B.jpg gets 21 and
  // not 5.
  auto reply = json::parse_value(R"({"deliveries":[
      {"key":"d/0020.jpg","original_filename":"A.jpg"},
      {"key":"d/0004.jpg","original_filename":"A.jpg"}],
    "upload_with_thumb":"yes"})");
  ASSERT_TRUE(reply);
  Numbering numbering = numbering_from_deliveries(*reply);
  // The text "yes" does not switch thumbs on; the test above does so with a JSON true.
  EXPECT_FALSE(numbering.with_thumb);
  auto numbers = assign_numbers({photo("A.jpg"), photo("B.jpg")}, numbering);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{4, 21}));
}

TEST(Numbering, EmptyOrMissingListStartsAtOneAndSameNamesShareANumber) {
  for (const char* text : {R"({})", R"({"deliveries":[]})", R"({"deliveries":{}})", R"([])"}) {
    auto reply = json::parse_value(text);
    ASSERT_TRUE(reply);
    Numbering numbering = numbering_from_deliveries(*reply);
    // The second IMG_1.jpg reuses 2 and uses up no number, so b.jpg, which stands before it, has 3
    // and nothing gets 4.
    auto numbers = assign_numbers({photo("a.jpg"), photo("IMG_1.jpg"), photo("b.jpg"), photo("IMG_1.jpg")}, numbering);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3, 2})) << text;
  }
}

TEST(Numbering, TheNumberAfterTheLargestDoesNotWrapOntoAnOldPhoto) {
  // The stored number is the 32-bit maximum. Adding one in 32 bits would give 0, so the new number
  // has to be held in 64 bits.
  auto reply = json::parse_value(R"({"deliveries":[{"key":"d/4294967295.jpg","original_filename":"A.jpg"}]})");
  ASSERT_TRUE(reply);
  Numbering numbering = numbering_from_deliveries(*reply);
  auto numbers = assign_numbers({photo("B.jpg")}, numbering);
  EXPECT_EQ(delivery_key(numbers[0]), "4294967296.jpg");
}

TEST(Grouping, GroupsOrderedByFirstPhotoKeepIndexOrder) {
  // Number 5 stands at positions 0 and 2, number 2 at 1 and 4, number 7 at 3. Groups come in order
  // of first appearance, not sorted by number.
  auto groups = group_by_number({5, 2, 5, 7, 2});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].number, 5u);
  EXPECT_EQ(groups[0].positions, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(groups[1].positions, (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(groups[2].positions, (std::vector<std::size_t>{3}));
  EXPECT_TRUE(group_by_number({}).empty());
}

TEST(DeliveryKeyText, AtLeastFourDigits) {
  EXPECT_EQ(delivery_key(7), "0007.jpg");
  EXPECT_EQ(delivery_key(10000), "10000.jpg");
  EXPECT_EQ(delivery_key(12345), "12345.jpg");
}

TEST(RelativePath, AsTheOnlyListSpellsIt) {
  EXPECT_EQ(relative_path_text("/x/photos", "/x/photos/sub/a.jpg"), "sub/a.jpg");
  // A trailing slash on the folder must not change the result.
  EXPECT_EQ(relative_path_text("/x/photos/", "/x/photos/sub/a.jpg"), "sub/a.jpg");
  EXPECT_EQ(relative_path_text("photos", "photos/a.jpg"), "a.jpg");
  // A backslash is an ordinary character of the file name here and must not become a slash.
  EXPECT_EQ(relative_path_text("/x/photos", "/x/photos/sub\\b.jpg"), "sub\\b.jpg");
}

TEST(Outcomes, EveryPhotoNeedsAnOutcome) {
  std::vector<std::optional<DeliveryOutcome>> slots{DeliveryOutcome::delivered(std::nullopt),
                                                    DeliveryOutcome::failed("x")};
  auto all = collect_outcomes(std::move(slots));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  // One empty slot makes the whole collection fail, so a lost photo cannot pass as a shorter list.
  std::vector<std::optional<DeliveryOutcome>> gap{DeliveryOutcome::delivered(std::nullopt), std::nullopt};
  EXPECT_FALSE(collect_outcomes(std::move(gap)));
}

TEST(Outcomes, SentPhotosAreKeptThumbProblemOrNot) {
  std::vector<DeliveryPhoto> photos{photo("a.jpg"), photo("b.jpg"), photo("c.jpg")};
  photos[0].full_key = "d/0001.jpg";
  photos[1].full_key = "d/0002.jpg";
  photos[2].full_key = "d/0003.jpg";
  // Outcomes pair with photos by position. The first photo has a thumb message but was delivered,
  // so it is kept; the second failed and drops out. The file path is the given folder joined with
  // full_key.
  auto items = delivered_items_for_keeping(
      photos, {DeliveryOutcome::delivered("thumb lost"), DeliveryOutcome::failed("no"), DeliveryOutcome::delivered({})},
      "/w");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].original_filename, "a.jpg");
  EXPECT_EQ(items[0].file, std::filesystem::path("/w/d/0001.jpg"));
  EXPECT_EQ(items[1].file, std::filesystem::path("/w/d/0003.jpg"));
}

TEST(DeliverResultJson, KeptOnlyWhenPresent) {
  DeliverResult r;
  r.project_id = "p1";
  r.delivered = 1;
  r.failed = {{"a.jpg (thumb)", "x"}};
  r.total_bytes = 2048;
  r.avg_kb = 2;
  r.elapsed_secs = 0.25;
  // An unset kept leaves its key out altogether instead of writing null. Each failure becomes a
  // two-element array, and avg_kb is written as 2.0 because it is a floating-point value.
  EXPECT_EQ(serialize_delivery_result(r),
            R"j({"project_id":"p1","delivered":1,"failed":[["a.jpg (thumb)","x"]],"total_bytes":2048,)j"
            R"j("avg_kb":2.0,"elapsed_secs":0.25})j");
  r.kept = kept::KeptResult{"/pics/moravend/shoot", "ピクチャ/moravend/shoot", 1, 0, {}};
  EXPECT_EQ(serialize_delivery_result(r),
            R"j({"project_id":"p1","delivered":1,"failed":[["a.jpg (thumb)","x"]],"total_bytes":2048,)j"
            R"j("avg_kb":2.0,"elapsed_secs":0.25,"kept":{"folder":"/pics/moravend/shoot",)j"
            R"j("label":"ピクチャ/moravend/shoot","saved":1,"locked":0,"failed":[]}})j");
}

}  // namespace
}  // namespace deliver
