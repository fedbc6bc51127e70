/*
 * Checks the JSON reader and writers through their public calls: text goes into parse_value, and
 * the resulting value, its number kind or its error text is compared with what is expected. The
 * writers, compact and pretty, are checked by exact output, and compact also builds input for the
 * reader. Two fixtures take their cases from tables, while the number and object tests generate
 * input from fixed seeds and compare it with an independent answer, from_chars or a std::map.
 * ASSERT guards come before a result is opened where the wrong outcome would make that access
 * invalid.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

struct Doc {
  std::string text;
  bool ok;
  std::string error_part;  // expected inside the error text
};

class ParseValue : public ::testing::TestWithParam<Doc> {};

TEST_P(ParseValue, AcceptsOrRefuses) {
  const Doc& d = GetParam();
  auto v = json::parse_value(d.text);
  // The message shows whichever side the result holds: the parsed value written back, or the
  // error.
  EXPECT_EQ(v.has_value(), d.ok) << d.text << " -> " << (v ? json::compact(*v) : v.error());
  if (!v) {
    EXPECT_NE(v.error().find(d.error_part), std::string::npos) << v.error();
  }
}

// Cases sit close to a border between outcomes. Underflow is accepted while overflow is refused,
// on both signs. "nul" runs out of text, but "tru e" meets a wrong character. A leading surrogate
// with nothing after it fails differently from a trailing one that comes first. The bytes ed a0 80
// would encode a surrogate, which UTF-8 forbids.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseValue,
    ::testing::Values(Doc{" \r\n\t{\"a\": [1, -2, 3.5e2, true, null, \"x\"]} \n", true, ""},
                      Doc{"{\"a\":1} x", false, "trailing characters at line 1 column 9"},
                      Doc{"{\"a\":1}\n{\"b\":2}", false, "trailing characters at line 2 column 1"},
                      Doc{"[1,]", false, "trailing comma"}, Doc{"{\"a\":1,}", false, "trailing comma"},
                      Doc{"01", false, "invalid number"}, Doc{"1e400", false, "number out of range"},
                      Doc{"-1e400", false, "number out of range"}, Doc{"1e-400", true, ""},
                      Doc{"\"\\ud800\"", false, "hex escape"}, Doc{"\"\\udc00\"", false, "surrogate"},
                      Doc{"\"\\ud83d\\ude00\"", true, ""}, Doc{"\"a\x01\"", false, "control character"},
                      Doc{"\"\xff\"", false, "invalid UTF-8"}, Doc{"\"\xe6\x97\"", false, "invalid UTF-8"},
                      Doc{"\"\xed\xa0\x80\"", false, "invalid UTF-8"}, Doc{"", false, "EOF"},
                      Doc{"{\"a\" 1}", false, "expected `:`"}, Doc{"{1:2}", false, "key must be a string"},
                      Doc{"nul", false, "EOF"}, Doc{"tru e", false, "expected ident"},
                      Doc{"\"\\x\"", false, "invalid escape"}));

// The whole error text, position included, for each kind of fault.
TEST(ParseValue, ErrorsNameTheFaultAndWhereItIs) {
  // Columns start at 1 and count characters, not bytes: in the 1e400 case the three-byte key
  // character takes one column, so the number starts at column 7. An out-of-range number is
  // reported at its start, a grammar fault at the character that breaks it, and a control
  // character one column past itself. At the end of the text the column is one past the last
  // character.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\":\n  \"b\\q\"}", "invalid escape at line 2 column 6"},
      {"[\"\\u12\"]", "invalid escape at line 1 column 5"},
      {"[\"\\ud800x\"]", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\\ud800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 15"},
      {"[\"\\udfff\"]", "lone trailing surrogate in hex escape at line 1 column 9"},
      {"[\"ab\tc\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
      {"[\"\xe6\x97\xa5\xe6\x9c\xac\xff\"]", "invalid UTF-8 in string at line 1 column 5"},
      {"[\"ab\xc3\"]", "invalid UTF-8 in string at line 1 column 5"},
      {"[\"abc\\", "EOF while parsing a string at line 1 column 7"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"[-", "EOF while parsing a value at line 1 column 3"},
      {"{\"\xe6\x97\xa5\": 1e400}", "number out of range at line 1 column 7"},
      {"[1,\n 2,\n tru]", "expected ident at line 3 column 5"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"  [1] ,", "trailing characters at line 1 column 7"},
  };
  for (const auto& [text, error] : cases) {
    auto v = json::parse_value(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(), error) << text;
  }
}

// Short numbers take a quicker road than long ones; every road must give the
// double nearest to the text, as a full conversion does.
TEST(ParseValue, FractionsReadAsTheNearestDouble) {
  // Picked by hand for rounding borders. 1e22 is the largest power of ten a double holds exactly,
  // so 1e23 must round. 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the
  // even one, 9007199254740992. Each text has a point or an exponent, so none reads as an integer.
  std::vector<std::string> texts = {"0.1", "0.3", "4.35", "-0.0", "1e22", "1e23", "1e-22", "1e-23",
                                    "9007199254740992.0", "9007199254740993.0", "9007199254740993e-3",
                                    "123456789012345678e-5", "1234567890123456789.5", "0.000001234", "3.0e0",
                                    "1.7976931348623157e308", "2.2250738585072014e-308", "8.98846567431158e307"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 random(31);
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(random() % 10'000'000'000'000'000'000ULL);
    // Keeps a prefix of 1 to 19 digits, so short and long numbers both occur.
    digits.resize(1 + random() % digits.size());
    const std::size_t point = random() % (digits.size() + 1);
    // JSON needs a digit before the point: "1234" cut at 0 becomes "0.1234", at 2 "12.34", and at
    // 4 it stays "1234" with no point.
    std::string text = digits.substr(0, point).empty() ? "0" : digits.substr(0, point);
    if (point < digits.size()) text += "." + digits.substr(point);
    if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    // A text with neither point nor exponent would read as an integer and fail the is_number_float
    // check below.
    if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".5";
    texts.push_back(random() % 4 ? text : "-" + text);
  }
  for (const std::string& text : texts) {
    double nearest = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), nearest).ec, std::errc()) << text;
    auto v = json::parse_value(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    ASSERT_TRUE(v->is_number_float()) << text;
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->get<double>()), std::bit_cast<std::uint64_t>(nearest)) << text;
  }
}

// Objects of every size, keys out of order and repeated, keys that share long
// beginnings or end where others go on (one with a NUL), objects nested in
// them: each key once, the last of its values, as the map of the keys holds.
TEST(ParseValue, ObjectsKeepEachKeyOnceWithItsLastValue) {
  const std::vector<std::string> stems = {"", "photo_", "a much longer shared beginning of keys ", "\xe5\x86\x99\xe7\x9c\x9f"};
  std::mt19937 random(7);
  for (int members : {2, 40, 300, 5000}) {
    SCOPED_TRACE(members);
    std::map<std::string, json::Value> expected;
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
      // Numbers are drawn from 0 to members, so keys repeat often and arrive unsorted.
      std::string key = stems[random() % stems.size()] + std::to_string(random() % (members + 1));
      if (random() % 16 == 0) key.push_back('\0');
      // A bare stem is a beginning of other keys, and one of the stems is empty, so the empty key
      // is covered too.
      if (random() % 16 == 0) key = stems[random() % stems.size()];
      json::Value value = i;
      if (random() % 8 == 0) value = json::Value{{"inner", i}, {key, json::Value::array({i, "x"})}};
      // Assignment overwrites an earlier value under the same key, which is the rule the parser
      // has to match.
      expected[key] = value;
      if (i) text += random() % 2 ? "," : " ,\n ";
      // Writing the key through compact escapes the NUL, which would be refused as a raw control
      // character.
      text += json::compact(json::Value(key)) + ":" + json::compact(value);
    }
    text += "}";
    json::Value object = json::Value::object();
    for (const auto& [key, value] : expected) object[key] = value;
    auto v = json::parse_value(text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, object);
    // Comparing the written text also checks the order in which the members come out.
    EXPECT_EQ(json::compact(*v), json::compact(object));
  }
}

// The limit is tested from both sides: 128 open brackets pass and 129 fail. nested(2) gives
// "[[]]", so the text is well formed and only its depth can be refused.
TEST(ParseValue, NestingIsCappedAt128) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse_value(nested(128)));
  auto deep = json::parse_value(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos);
  // Far deeper input must fail just as quietly, without exhausting the stack.
  EXPECT_FALSE(json::parse_value(std::string(1'000'000, '[')));
  EXPECT_FALSE(json::parse_value(std::string(500'000, '{') + "\"a\":"));
}

// 18446744073709551615 is 2^64 - 1, the largest unsigned value, so one more becomes a double. -0
// without a fraction reads as an unsigned integer, and 2.0 stays a double although it is whole.
TEST(ParseValue, NumbersKeepTheirKind) {
  auto v = json::parse_value("[18446744073709551615, 18446744073709551616, -9223372036854775808, -0, 2.0]");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_float());  // beyond 64 bits
  EXPECT_TRUE((*v)[2].is_number_integer());
  EXPECT_TRUE((*v)[3].is_number_unsigned());
  EXPECT_TRUE((*v)[4].is_number_float());
}

// Keys sort by byte value, so "B" (0x42) comes before "a" (0x61).
TEST(ParseValue, RepeatedKeysKeepTheLastValueAndKeysSort) {
  auto v = json::parse_value(R"({"b":1,"a":2,"B":3,"b":4})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::compact(*v), R"({"B":3,"a":2,"b":4})");
}

TEST(Writers, EscapeOnlyQuoteBackslashAndControls) {
  json::Ordered o = json::Ordered::object();
  o["s"] = std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(json::compact(o), "{\"s\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\"}");
}

// Members keep the order of insertion, z before a, and empty containers stay on one line.
TEST(Writers, PrettyFormHasTwoSpacesAndNoFinalBreak) {
  json::Ordered o = json::Ordered::object();
  o["z"] = json::Ordered::array({1, 2});
  o["a"] = json::Ordered::object();
  o["e"] = json::Ordered::array();
  EXPECT_EQ(json::pretty(o), "{\n  \"z\": [\n    1,\n    2\n  ],\n  \"a\": {},\n  \"e\": []\n}");
}

// JSON has no form for NaN or infinity, hence null. A whole double keeps its ".0", which lets it
// read back as a double, while integers are written bare.
TEST(Writers, NumbersAreShortestAndNonFiniteIsNull) {
  json::Ordered a = json::Ordered::array({244.140625, 3.0, 0.1, std::nan(""), INFINITY, 4294967295u, -5});
  EXPECT_EQ(json::compact(a), "[244.140625,3.0,0.1,null,null,4294967295,-5]");
}

struct NumberForm {
  double value;
  std::string text;
};

class FractionalNumbers : public ::testing::TestWithParam<NumberForm> {};

// The shortest text that reads back, positional with ".0" for whole values up
// to sixteen digits, exponents without "+" or leading zeros.
TEST_P(FractionalNumbers, PrintShortestAndReadBack) {
  const NumberForm& f = GetParam();
  EXPECT_EQ(json::compact(json::Value(f.value)), f.text);
  EXPECT_EQ(json::pretty(json::Ordered::array({f.value})), "[\n  " + f.text + "\n]");
  auto back = json::parse_value(f.text);
  ASSERT_TRUE(back) << back.error();
  // This comparison holds between 0.0 and -0.0, so the sign of zero is checked by the text
  // comparison above.
  EXPECT_EQ(back->get<double>(), f.value) << f.text;
}

// The form changes between 1e15 and 1e16 at the large end and between 1e-5 and 1e-6 at the small
// end. Doubles near 1234567890123456.7 lie 0.25 apart, so it is stored as 1234567890123456.75 and
// the text ending in .8 reads back to the same value.
INSTANTIATE_TEST_SUITE_P(Forms, FractionalNumbers,
                         ::testing::Values(NumberForm{1e15, "1000000000000000.0"}, NumberForm{1e16, "1e16"},
                                           NumberForm{-1e15, "-1000000000000000.0"}, NumberForm{1e-7, "1e-7"},
                                           NumberForm{1.5e-7, "1.5e-7"}, NumberForm{1e-5, "0.00001"},
                                           NumberForm{1e-6, "1e-6"}, NumberForm{0.0, "0.0"}, NumberForm{-0.0, "-0.0"},
                                           NumberForm{123.456, "123.456"},
                                           NumberForm{1.7976931348623157e308, "1.7976931348623157e308"},
                                           NumberForm{5e-324, "5e-324"},
                                           NumberForm{1234567890123456.7, "1234567890123456.8"},
                                           NumberForm{12345678901234567.0, "1.2345678901234568e16"},
                                           NumberForm{123456789012345678.0, "1.2345678901234568e17"}));

TEST(Writers, InvalidUtf8IsReplacedNotFatal) {
  json::Ordered o = json::Ordered::object();
  // The literal is split because a hex escape takes every hex digit after it, so "\xffb" would be
  // one escape. The bad byte alone is replaced by U+FFFD, bytes ef bf bd, and its neighbours stay.
  o["s"] = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(json::compact(o),
            "{\"s\":\"a\xef\xbf\xbd"
            "b\"}");
}

}  // namespace
