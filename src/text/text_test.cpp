/*
 * Pins the text helpers to exact results for UTF-8 repair, trimming, lower case and counting in
 * characters. The first test runs one table through the validity check, the repair and the
 * platform's file name conversion, so a change to one of them that breaks the shared rule shows up
 * here. The other tests are plain calls with fixed inputs.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "text/text.hpp"

namespace {

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  // The number of U+FFFD matters: the cut-off E5 86 begins a good sequence and gives one, while C0
  // AF, ED A0 80 and F4 90 80 80 give one for each byte. The literal after \xff is split because b
  // is a hex digit and would join the escape.
  for (const Case& c :
       {Case{"plain", true, "plain"}, Case{"\xe5\x86\x99\xe7\x9c\x9f", true, "\xe5\x86\x99\xe7\x9c\x9f"},
        Case{"a\xff"
             "b",
             false,
             "a\xef\xbf\xbd"
             "b"},
        Case{"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                                     // overlong
        Case{"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                     // surrogate
        Case{"\xe5\x86", false, "\xef\xbf\xbd"},                                                 // cut short
        Case{"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}) {  // beyond U+10FFFF
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(text::lossy_utf8(c.bytes), c.repaired) << c.bytes;
    // A file name shown as text is repaired by the same rule.
    EXPECT_EQ(platform::path_to_text(c.bytes), c.repaired) << c.bytes;
  }
}

TEST(WhiteSpace, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("\u3000 \t\n a b \u00a0\u2003"), "a b");
  EXPECT_EQ(text::trim_start("  x "), "x ");
  EXPECT_EQ(text::trim_end("  x \u3000"), "  x");
  EXPECT_TRUE(text::is_blank(" \u3000\r\n"));
  EXPECT_FALSE(text::is_blank(" \u200b"));  // zero width space is not white space
  EXPECT_EQ(text::trim("\xff "), "\xff");   // invalid bytes are never trimmed away
}

TEST(Case, LowerCaseAndCounting) {
  EXPECT_EQ(text::to_lower("IMG_0001.JPG"), "img_0001.jpg");
  EXPECT_EQ(text::to_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
  EXPECT_EQ(text::to_lower("\xef\xbc\xa1"), "\xef\xbd\x81");            // full-width A
  // The two bytes of É stay as they are; only the T changes.
  EXPECT_EQ(text::ascii_lower("\xc3\x89T"), "\xc3\x89t");
  EXPECT_EQ(text::char_count("\xe5\x86\x99\xe7\x9c\x9f"
                             "ab"),
            4u);
  EXPECT_EQ(text::take_chars("\xe5\x86\x99\xe7\x9c\x9f"
                             "ab",
                             1),
            "\xe5\x86\x99");
  // Asking for more characters than there are gives the whole text.
  EXPECT_EQ(text::take_chars("ab", 5), "ab");
}

}  // namespace
