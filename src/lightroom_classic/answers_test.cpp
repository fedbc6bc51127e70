// The plug-in's answer records read from their text: every short form the
// plug-in writes reads, and a reading that fails does so whole, naming the
// fault, the field and the record.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lightroom_classic/lightroom_classic_internal.hpp"

namespace lightroom_classic {
namespace {

// Which answer a text is read as.
enum class Answer { list, progress, done };

// Empty stands for success, so a failure with an empty message would pass for a good reading.
template <class T>
std::string error_of(const json::Result<T>& r) {
  return r ? std::string() : r.error();
}

// Reduces the three parsers' different result types to one string, which lets a single table of
// cases cover them all.
std::string reading_error(Answer answer, std::string_view text) {
  switch (answer) {
    case Answer::list: return error_of(parse_list_answer(text));
    case Answer::progress: return error_of(parse_export_progress(text));
    case Answer::done: return error_of(parse_export_done(text));
  }
  return {};
}

TEST(LightroomAnswers, AFailedReadingNamesItsFault) {
  struct Case {
    std::string_view name;
    Answer answer;
    std::string text;
    // Searched for inside the error, so the message may say more around it, such as a position.
    std::string_view expected_part;
  };
  // The two large numbers lie one past each end of i64: the upper is still quoted as an integer,
  // the lower is reported as a floating point. 5.0 is refused although it is whole. The photo {}
  // lacks both uuid and name, and uuid is the one reported. The deep answer hides 200 nested
  // arrays under the key x, so depth counts there too. In the last case byte c3 opens a two-byte
  // character that 28 cannot continue.
  const Case cases[] = {
      {"ClassicEditedNull", Answer::list, R"({"photos":[{"uuid":"u","name":"n","edited_at":null}]})",
       "invalid type: null, expected i64"},
      {"ClassicEditedFraction", Answer::list, R"({"photos":[{"uuid":"u","name":"n","edited_at":5.0}]})",
       "invalid type: floating point `5.0`, expected i64"},
      {"ClassicEditedBeyondI64", Answer::list,
       R"({"photos":[{"uuid":"u","name":"n","edited_at":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"ClassicEditedBelowI64", Answer::list,
       R"({"photos":[{"uuid":"u","name":"n","edited_at":-9223372036854775809}]})", "invalid type: floating point"},
      {"ClassicWithoutUuidOrName", Answer::list, R"({"photos":[{}]})", "missing field `uuid` in struct ClassicPhoto"},
      {"ExportFailureWithoutName", Answer::done, R"({"failed":[{"reason":"r"}]})",
       "missing field `name` in struct ExportFailure"},
      {"ProgressWithoutTotal", Answer::progress, R"({"done":3})", "missing field `total` in struct ExportProgress"},
      {"ProgressNegative", Answer::progress, R"({"done":-1,"total":3})", "invalid value: integer `-1`, expected u32"},
      {"ProgressKeyCase", Answer::progress, R"({"Done":1,"DONE":2,"total":3})", "missing field `done`"},
      {"ProgressShortArray", Answer::progress, "[1]", "invalid length 1, expected struct ExportProgress"},
      {"DoneSecondValue", Answer::done, "{\"count\":0}\n{}", "trailing characters at line 2 column 1"},
      {"DeepAnswer", Answer::list, "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded"},
      {"InvalidUtf8Answer", Answer::list, "{\"source\":\"\xc3\x28\"}", "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string error = reading_error(c.answer, c.text);
    EXPECT_FALSE(error.empty()) << c.name << ": read succeeded";
    EXPECT_NE(error.find(c.expected_part), std::string::npos) << c.name << ": " << error;
  }
}

TEST(LightroomAnswers, EveryShortFormReads) {
  // An error sent by the plug-in is data, not a failed reading: the parse succeeds and the absent
  // fields stay empty.
  auto only_error = parse_list_answer(R"({"error":"カタログが開いていません"})");
  ASSERT_TRUE(only_error);
  EXPECT_EQ(only_error->source, "");
  EXPECT_TRUE(only_error->photos.empty());
  EXPECT_EQ(only_error->error, "カタログが開いていません");

  // A photo may be an object or an array in field order; in the array the third element gives
  // edited_at -5 and the fifth gives available false. The object shows that a null fingerprint and
  // an extra key do no harm. The newline at the end is accepted, unlike a second value after it.
  auto photos = parse_list_answer(
      R"({"source":"collection","version":2,"photos":[{"uuid":"u","name":"n","fingerprint":null,"extra":{"a":[]}},["v","m",-5,"fp",false]]})"
      "\n");
  ASSERT_TRUE(photos) << photos.error();
  EXPECT_FALSE(photos->error);
  ASSERT_EQ(photos->photos.size(), 2u);
  // Left out of the first photo, edited_at reads as 0 and available as true; a null edited_at, by
  // contrast, is an error.
  EXPECT_EQ(photos->photos[0].edited_at, 0);
  EXPECT_TRUE(photos->photos[0].available);
  EXPECT_EQ(photos->photos[1].edited_at, -5);
  EXPECT_FALSE(photos->photos[1].available);

  auto cancelled = parse_export_done(R"({"count":0,"failed":[],"canceled":true})");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->canceled);
  EXPECT_FALSE(cancelled->folder);
  EXPECT_TRUE(cancelled->exported.empty());
  // A failure may come without its reason, which then reads as empty, but not without its name. An
  // export without a fingerprint leaves that field unset.
  auto full = parse_export_done(
      R"({"folder":"/tmp/x","count":2,"failed":[{"name":"a"}],"exported":[{"name":"b"},{"name":"c","fingerprint":"f"}]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->failed[0].reason, "");
  EXPECT_FALSE(full->exported[0].fingerprint);
  // An empty array leaves out all the fields and still reads, whereas the progress answer [1]
  // fails because its total is required.
  EXPECT_TRUE(parse_export_done("[]"));
  auto progress = parse_export_progress(R"({"done":3,"total":10})");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->total, 10u);

  // The writing direction: name comes before reason, with no spaces between.
  EXPECT_EQ(json::compact(export_failure_json({"n", "r"})), R"({"name":"n","reason":"r"})");
}

}  // namespace
}  // namespace lightroom_classic
