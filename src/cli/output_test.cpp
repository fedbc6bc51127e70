/*
 * Checks the text that subcommands print and the lists they build from options and service
 * replies. The progress and status tests compare whole lines, spaces included, since a script may
 * read them. The list tests cover splitting the file names, matching them to delivery ids and
 * turning approved names into manifest rows. The tests share no state beyond the small event
 * builder.
 */
#include <gtest/gtest.h>

#include "cli/cli.hpp"

namespace cli {
namespace {

records::ProgressEvent event(std::uint32_t done, std::uint32_t total, std::string current = "a.jpg") {
  return {"compressing", done, total, std::move(current)};
}

// None means the event prints nothing. The last event prints even off the step, as 7/7 does where
// 6/7 does not, and a total of 0 prints nothing although done equals total.
TEST(ProgressLines, PrintOnStepsAndAtTheEnd) {
  EXPECT_EQ(process_progress_line(event(7, 7)), "[compressing] 7/7 a.jpg");
  EXPECT_EQ(process_progress_line(event(6, 7)), std::nullopt);
  EXPECT_EQ(process_progress_line(event(5, 7)), "[compressing] 5/7 a.jpg");
  EXPECT_EQ(process_progress_line(event(0, 7, "")), "[compressing] 0/7 ");
  EXPECT_EQ(process_progress_line(event(0, 0)), std::nullopt);

  // Delivery lines come at wider steps: 5/25 is silent here, while 5/7 printed above.
  EXPECT_EQ(delivery_progress_line(event(20, 25)), "  compressing 20/25 a.jpg");
  EXPECT_EQ(delivery_progress_line(event(25, 25)), "  compressing 25/25 a.jpg");
  EXPECT_EQ(delivery_progress_line(event(21, 25)), std::nullopt);
  EXPECT_EQ(delivery_progress_line(event(5, 25)), std::nullopt);
  EXPECT_EQ(delivery_progress_line(event(0, 0)), std::nullopt);
}

// The status is padded to 12 characters, with two spaces after it and two more before the reasons.
// "承認" is 2 characters but 6 bytes, so it gets 10 spaces of padding. A longer status is not cut,
// and a value that is no string prints as empty.
TEST(PublishStatusLine, PadsByCharactersAndPrintsOnlyStrings) {
  EXPECT_EQ(publish_status_line({{"status", "approved"}, {"original_filename", "a.jpg"}, {"reasons", "ok"}}),
            "approved      a.jpg  ok");
  EXPECT_EQ(publish_status_line({{"status", "承認"}, {"original_filename", "b.jpg"}, {"reasons", {"x"}}}),
            "承認            b.jpg  ");
  EXPECT_EQ(publish_status_line({{"status", "much-longer-status"}, {"original_filename", 5}}),
            "much-longer-status    ");
  // With all three fields empty, 12 + 2 + 2 spaces remain.
  EXPECT_EQ(publish_status_line(json::Value("not an object")), std::string(16, ' '));
}

TEST(FileList, SplitsAtEveryCommaAndTrims) {
  using L = std::vector<std::string>;
  EXPECT_EQ(split_file_list("a.jpg"), L{"a.jpg"});
  EXPECT_EQ(split_file_list(" a.jpg ,\u3000b.jpg\t"), (L{"a.jpg", "b.jpg"}));
  // Four commas give five names: empty pieces are kept, and even an empty text yields one empty
  // name.
  EXPECT_EQ(split_file_list(",a,,b,"), (L{"", "a", "", "b", ""}));
  EXPECT_EQ(split_file_list(""), L{""});
}

TEST(DeliveryIds, MatchNamesExactlyAndTakeStringIds) {
  const json::Value deliveries = json::Value::parse(R"([
    {"id": "d1", "original_filename": "A.jpg"},
    {"id": "d2"},
    {"id": 3, "original_filename": "C.jpg"},
    {"id": "d4", "original_filename": "A.jpg"},
    "junk"
  ])");
  using L = std::vector<std::string>;
  // Without a file list the name is not looked at, so d2 is taken; the numeric id 3 and the bare
  // string are passed over.
  EXPECT_EQ(select_delivery_ids(deliveries, std::nullopt), (L{"d1", "d2", "d4"}));
  EXPECT_EQ(select_delivery_ids(deliveries, L{"A.jpg"}), (L{"d1", "d4"}));
  EXPECT_EQ(select_delivery_ids(deliveries, L{"a.jpg"}), L{});
  // A delivery without a file name counts as having an empty one, so the empty entry selects d2.
  EXPECT_EQ(select_delivery_ids(deliveries, L{"", "nope"}), L{"d2"});
  EXPECT_EQ(select_delivery_ids(deliveries, L{"C.jpg"}), L{});
  EXPECT_EQ(select_delivery_ids(json::Value::object(), std::nullopt), L{});
}

TEST(ApprovedPhotos, AreKeptRowsWithoutExtras) {
  // The repeated name must give two rows: duplicates are not merged.
  auto photos = make_approved_photos({"a.jpg", "a.jpg"});
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0],
            (records::SelectionPhoto{"a.jpg", std::nullopt, "keep", std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace cli
