/*
 * Pins down how command-line text becomes option values. The first test feeds word lists to
 * parse_options and compares the whole resulting map; the other two feed single texts to the
 * number readers, which answer with a value or with none. Rejected spellings run in loops that
 * print the offending text on failure. Limits are tested next to the first value beyond them, so a
 * range check that is off by one shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/cli.hpp"

namespace cli {
namespace {

// `what` is only the label printed when a row fails; `expected` is the complete map, so an extra
// option fails the row too.
struct ParseCase {
  const char* what;
  std::vector<std::string> args;
  CliOptions expected;
};

// In `--quality --max-edge 2000` the second word looks like an option, so quality becomes "true"
// and the scan moves on one word; max-edge then takes 2000 and the scan moves two. A bare `--`
// also counts as an option, which is why it cannot be a value.
TEST(ParseOptions, FollowsTheScanRules) {
  const std::vector<ParseCase> cases = {
      {"empty", {}, {}},
      {"value pair", {"--project", "A"}, {{"project", "A"}}},
      {"flag at the end", {"--email", "a@b", "--password"}, {{"email", "a@b"}, {"password", "true"}}},
      {"flag before an option", {"--quality", "--max-edge", "2000"}, {{"quality", "true"}, {"max-edge", "2000"}}},
      {"later value wins", {"--project", "A", "--project", "B"}, {{"project", "B"}}},
      {"stray words skipped", {"word", "--a", "1", "stray", "-", "x", "--b", "2"}, {{"a", "1"}, {"b", "2"}}},
      {"dash, negative and empty are values",
       {"--a", "-", "--b", "-5", "--c", ""},
       {{"a", "-"}, {"b", "-5"}, {"c", ""}}},
      {"name kept whole", {"--name=x", "--Project", "P"}, {{"name=x", "true"}, {"Project", "P"}}},
      {"bare double dash is the empty name", {"--", "v"}, {{"", "v"}}},
      {"double dash as a value ends it", {"--a", "--"}, {{"a", "true"}, {"", "true"}}},
      {"flag followed by false stays present", {"--agree", "false"}, {{"agree", "false"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_options(c.args), c.expected) << c.what;
}

TEST(NumberReaders, UnsignedAndSigned) {
  EXPECT_EQ(read_u32("2000"), 2000u);
  EXPECT_EQ(read_u32("+7"), 7u);
  EXPECT_EQ(read_u32("007"), 7u);
  EXPECT_EQ(read_u32("4294967295"), 4294967295u);
  // One leading plus is dropped and the rest must be digits, at least one, so "+" and "++1" both
  // fail. 4294967296 is one past the 32-bit maximum and must give none instead of wrapping to 0.
  for (const char* bad : {"4294967296", "-5", "", "+", " 5", "5 ", "1e3", "0x10", "true", "++1", "5.0"}) {
    EXPECT_EQ(read_u32(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(read_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(read_u64("0"), 0u);

  EXPECT_EQ(read_i64("-42"), -42);
  EXPECT_EQ(read_i64("+42"), 42);
  EXPECT_EQ(read_i64("-0"), 0);
  EXPECT_EQ(read_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // The magnitude here is one more than the signed maximum, so it fits only with the minus sign;
  // the same digits unsigned are in the rejected list below.
  EXPECT_EQ(read_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"9223372036854775808", "-9223372036854775809", "abc", "", "-", "+-1", "1 "}) {
    EXPECT_EQ(read_i64(bad), std::nullopt) << bad;
  }
}

TEST(NumberReaders, Float) {
  const std::vector<std::pair<const char*, float>> good = {
      {"85", 85.0f},   {"-5", -5.0f},     {"+1.5", 1.5f},  {"1.", 1.0f},    {".5", 0.5f},
      {"1e2", 100.0f}, {"2.5E-1", 0.25f}, {"1e+1", 10.0f}, {"1e-60", 0.0f},
  };
  // Exact comparison works because these values have exact binary forms, apart from 1e-60, which
  // is too small for a float and becomes 0.
  for (const auto& [text, value] : good) EXPECT_EQ(read_f32(text), value) << text;
  EXPECT_EQ(read_f32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_f32("-INF"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_f32("Infinity"), std::numeric_limits<float>::infinity());
  // NaN is unequal to itself, so EXPECT_EQ could not check it. The ASSERT comes first because
  // reading an empty optional is undefined.
  for (const char* nan : {"nan", "NaN", "-nan", "+NAN"}) {
    auto v = read_f32(nan);
    ASSERT_TRUE(v) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
  // strtof alone would accept " 1", "0x1p3" and "nan(1)"; the grammar check in read_f32 has to
  // stop them before the conversion.
  for (const char* bad :
       {"", ".", "e5", "1e", "1e+", "true", " 1", "1 ", "0x1p3", "nan(1)", "infin", "1,5", "--1", "1.2.3", "+"}) {
    EXPECT_EQ(read_f32(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace cli
