/*
 * Checks the two halves of matching local files to the client's choice: selection_keep_names
 * gathers the kept names from parsed replies, and match_selection_stem finds the kept stem that a
 * file's stem belongs to. The tests call each half on its own with data held in memory.
 */
#include <gtest/gtest.h>

#include "deliver/deliver_internal.hpp"

namespace {

TEST(SelectionStems, MatchSelectionStem) {
  const std::vector<std::string> stems{"img_0001", "img_0001-2", "a", "a-b"};
  // "img_00010" fails because a digit, not a separator, follows "img_0001". "a-b-c" fits both "a"
  // and "a-b", and the longer one wins.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"img_0001", "img_0001"},    {"img_0001-edit", "img_0001"},  {"img_0001 (2)", "img_0001"},
      {"img_0001_b", "img_0001"},  {"img_0001.b", "img_0001"},     {"img_0001-2 edit", "img_0001-2"},
      {"img_00010", std::nullopt}, {"img_0001edit", std::nullopt}, {"a-b-c", "a-b"},
      {"", std::nullopt},
  };
  for (const auto& [stem, expected] : cases) EXPECT_EQ(deliver::match_selection_stem(stem, stems), expected) << stem;
  // Of equally long prefixes the last in list order wins (both are "a").
  EXPECT_EQ(deliver::match_selection_stem("a_1", {"a", "b", "a"}), "a");
}

TEST(SelectionStems, KeepNamesOnePerStem) {
  // img_1.CR3 repeats the stem of IMG_1.jpg, and img_4.png repeats IMG_4 from an earlier
  // selection, so neither adds a name. "Keep" with a capital does not count, and a photos value
  // that is not a list is skipped.
  const auto selections = std::vector<json::Value>{
      json::parse_value(R"({"photos":[
        {"original_filename":"IMG_1.jpg","status":"keep"},
        {"original_filename":"IMG_2.jpg","status":"reject"},
        {"original_filename":"img_1.CR3","status":"keep"},
        {"original_filename":5,"status":"keep"},
        {"original_filename":"IMG_3.jpg","status":"Keep"},
        {"original_filename":"IMG_4","status":"keep"}]})")
          .value(),
      json::parse_value(R"({"photos":"none"})").value(),
      json::parse_value(R"({"photos":[{"original_filename":"IMG_5.jpg","status":"keep"},
        {"original_filename":"img_4.png","status":"keep"}]})")
          .value(),
  };
  EXPECT_EQ(deliver::selection_keep_names(selections), (std::vector<std::string>{"IMG_1.jpg", "IMG_4", "IMG_5.jpg"}));
}

}  // namespace
