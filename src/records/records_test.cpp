/*
 * Checks how JSON text becomes session, project, selection and option records and how those
 * records are written back. Faulty input goes through one table: each row holds a deferred read
 * and a fragment its error must contain, and a single parameterised body runs every row. The
 * remaining tests cover accepted input, meaning defaults, unknown keys, array forms and number
 * limits, and compare written output byte for byte. Some readers take raw text, while others take
 * an already parsed JSON value, for which a small helper does the parsing first. Expected strings
 * fix key order, spacing and error wording, so a change in any of these shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "records/records.hpp"

namespace {

using records::ProjectSummary;
using records::SelectionManifest;
using records::SelectionPhoto;

// A reading that must fail, and a piece of text its error must contain.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  std::string name;
  // Held as a callable so that the read runs inside the test body. An exception thrown there
  // counts against that one case instead of disturbing the building of the table.
  std::function<std::string()> read;  // returns the error text, or "" when the read succeeded
  // Matched as a substring, so a row may pin the whole message with its position or just the piece
  // that matters.
  std::string expected_part;
};

// Flattens a result to its error text whatever its record type, which lets one table hold reads of
// different records. Success maps to the empty string, so a failure with an empty message would be
// taken for a success.
template <class T>
std::string error_of(const json::Result<T>& r) {
  return r ? std::string() : r.error();
}

// Parses a fixture for the readers that take a JSON value. Malformed fixture text throws rather
// than returning an error, so a typo in a row cannot pass for the refusal that the row expects.
json::Value value(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) throw std::runtime_error(v.error());
  return *v;
}

// Carries no state of its own; it only binds the row type to the test body below.
class Refusals : public ::testing::TestWithParam<Refusal> {};

// Runs once for each row of the table. The fatal check comes first, so a read that wrongly
// succeeds is reported as such and not as a failed text search in an empty string.
TEST_P(Refusals, NameTheFaultFieldAndRecord) {
  const std::string error = GetParam().read();
  ASSERT_FALSE(error.empty()) << "read succeeded";
  EXPECT_NE(error.find(GetParam().expected_part), std::string::npos) << error;
}

// The nine fields a summary cannot do without, with no braces and no comma at the end. Text added
// after it must therefore begin with its own comma.
const std::string kSummary9 =
    R"("project_id":"p1","code":"c","title":"t","photographer":"ph","status":"open","photo_count":3,)"
    R"("created_at":"2024-01-01","has_selection":true,"is_owner":false)";

// Wraps the nine fields in a list of one project. The extra text lands inside the summary object,
// after `is_owner`.
std::string summary_list(const std::string& extra) { return R"({"projects":[{)" + kSummary9 + extra + "}]}"; }

// The list of one summary with one of its nine fields written otherwise.
std::string summary_list_with(const std::string& field, const std::string& value, const std::string& extra = "") {
  std::string list = summary_list(extra);
  // Finds the quoted key with its colon, taking the first match. The field must be one of the
  // nine, since the result of the search is not checked.
  const std::size_t at = list.find("\"" + field + "\":");
  // The 3 covers the two quotes and the colon. For `photo_count`, 11 letters plus 3 puts the start
  // 14 characters after the opening quote, on the digit `3`.
  const std::size_t start = at + field.size() + 3;
  // Replaces everything up to the next comma or closing brace, which also handles `is_owner` at
  // the end of the object. An old value that itself held a comma or brace would be cut short, but
  // none of the nine does.
  list.replace(start, list.find_first_of(",}", start) - start, value);
  return list;
}

// Each row isolates one fault in input that is otherwise as complete as the point needs. Positions
// count from 1 and point at the offending token: in `SessionNameNumber` the brace, two
// 12-character members and `"name":` fill columns 1 to 32, so the `5` stands at column 33. The
// last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Records, Refusals,
    ::testing::Values(
        // Session and sign-in replies.
        Refusal{"SessionMissingApiBase",
                [] { return error_of(records::parse_session(R"({"token":"t","email":"e","name":"n"})")); },
                "missing field `api_base` in struct Session"},
        Refusal{"SessionNameNumber",
                [] { return error_of(records::parse_session(R"({"token":"t","email":"e","name":5,"api_base":"b"})")); },
                "invalid type: integer `5`, expected a string (field `name` of struct Session) at line 1 column 33"},
        Refusal{"SessionRepeatedKey",
                [] {
                  return error_of(records::parse_session(
                      "{\"token\":\"t\",\n\"token\":\"u\",\"email\":\"e\",\"name\":\"n\",\"api_base\":\"b\"}"));
                },
                "duplicate field `token` in struct Session at line 2 column 1"},
        Refusal{
            "SessionTrailing",
            [] { return error_of(records::parse_session(R"({"token":"t","email":"e","name":"n","api_base":"b"} x)")); },
            "trailing characters"},
        Refusal{"SessionShortArray", [] { return error_of(records::parse_session(R"(["t","e","n"])")); },
                "invalid length 3"},
        Refusal{"SessionNotObject", [] { return error_of(records::parse_session("42")); },
                "invalid type: integer `42`, expected struct Session"},
        Refusal{"AuthUserWithoutEmail",
                [] { return error_of(records::parse_auth_response(R"({"token":"t","user":{"name":"n"}})")); },
                "missing field `email` in struct AuthUser"},
        Refusal{"AuthUserNotObject", [] { return error_of(records::parse_auth_response(R"({"user":"x"})")); },
                "expected struct AuthUser (field `user` of struct AuthResponse)"},
        // Project list: one bad summary spoils the list.
        Refusal{"NullCount",
                [] { return error_of(records::deserialize_project_list(summary_list(R"(,"claimed_count":null)"))); },
                "invalid type: null, expected u32 (field `claimed_count` of struct ProjectSummary)"},
        Refusal{"NegativeCount",
                [] { return error_of(records::deserialize_project_list(summary_list_with("photo_count", "-1"))); },
                "invalid value: integer `-1`, expected u32"},
        Refusal{"FloatCount",
                [] { return error_of(records::deserialize_project_list(summary_list_with("photo_count", "2.0"))); },
                "invalid type: floating point `2.0`, expected u32"},
        Refusal{
            "CountBeyondU32",
            [] { return error_of(records::deserialize_project_list(summary_list_with("photo_count", "4294967296"))); },
            "invalid value: integer `4294967296`, expected u32"},
        Refusal{"IntegerFlag",
                [] { return error_of(records::deserialize_project_list(summary_list_with("has_selection", "1"))); },
                "expected a boolean (field `has_selection`"},
        Refusal{"NoProjects", [] { return error_of(records::deserialize_project_list("{}")); },
                "missing field `projects` in struct ProjectList"},
        Refusal{"SummaryArrayTooShort",
                [] {
                  // Eight values stop just before `is_owner`, the last field without a default.
                  // The length in the message is the zero-based index of the slot that could not
                  // be filled, here 8.
                  return error_of(
                      records::deserialize_project_list(R"({"projects":[["p","c","t","ph","s",1,"x",true]]})"));
                },
                "invalid length 8, expected struct ProjectSummary"},
        Refusal{"SummaryArrayTooLong",
                [] {
                  // Nineteen values, one more than the eighteen fields. Reading from text, the
                  // surplus `9` is reported as trailing characters, whereas readers of a parsed
                  // value report an invalid length.
                  return error_of(records::deserialize_project_list(
                      R"({"projects":[["p","c","t","ph","s",1,"x",true,true,null,0,0,0,0,0,false,false,0,9]]})"));
                },
                "trailing characters"},
        Refusal{"CreatedWithoutShareUrl",
                [] { return error_of(records::deserialize_created_project(R"({"project_id":"p","code":"c"})")); },
                "missing field `share_url` in struct CreatedProject"},
        Refusal{"CreatedTwoCodes",
                [] {
                  // Both codes are valid strings and every required field is present, so neither
                  // the first nor the last value may silently win.
                  return error_of(records::deserialize_created_project(
                      R"({"project_id":"p","code":"c","code":"d","share_url":"u"})"));
                },
                "duplicate field `code`"},
        // Selections.
        Refusal{"Rating256",
                [] {
                  // 256 is the first integer past the u8 range; 255 is accepted in the round-trip
                  // test further down.
                  return error_of(records::selection_photo_from_value(
                      value(R"({"original_filename":"a","status":"keep","rating":256})")));
                },
                "invalid value: integer `256`, expected u8"},
        Refusal{"RatingNegative",
                [] {
                  return error_of(records::selection_photo_from_value(
                      value(R"({"original_filename":"a","status":"keep","rating":-1})")));
                },
                "invalid value: integer `-1`, expected u8"},
        Refusal{"RatingFraction",
                [] {
                  // A floating point literal is refused by its type even when its value is whole,
                  // so `4.0` does not count as 4.
                  return error_of(records::selection_photo_from_value(
                      value(R"({"original_filename":"a","status":"keep","rating":4.0})")));
                },
                "invalid type: floating point `4.0`, expected u8"},
        Refusal{"RatingString",
                [] {
                  return error_of(records::selection_photo_from_value(
                      value(R"({"original_filename":"a","status":"keep","rating":"5"})")));
                },
                "invalid type: string \"5\", expected u8"},
        Refusal{"TitleNull",
                [] {
                  // `project_title` may be left out and then reads as an empty string, but an
                  // explicit null is not the same as leaving it out and is refused.
                  return error_of(records::selection_manifest_from_value(
                      value(R"({"schema":"s","project_id":"p","photos":[],"project_title":null})")));
                },
                "invalid type: null, expected a string (field `project_title`"},
        Refusal{
            "SelectorNumber",
            [] {
              // `selector_id` may be null or absent, yet a value of the wrong type is still an
              // error. The message names the photo record where the fault lies, not the manifest
              // around it.
              return error_of(records::selection_manifest_from_value(value(
                  R"({"schema":"s","project_id":"p","photos":[{"original_filename":"a","status":"keep","selector_id":7}]})")));
            },
            "(field `selector_id` of struct SelectionPhoto)"},
        Refusal{"StatusWrongCase",
                [] {
                  // Keys are matched by exact case. `Status` is passed over as an unknown key,
                  // which leaves `status` unfilled.
                  return error_of(
                      records::selection_photo_from_value(value(R"({"original_filename":"a","Status":"keep"})")));
                },
                "missing field `status` in struct SelectionPhoto"},
        Refusal{"PhotoArrayOfOne", [] { return error_of(records::selection_photo_from_value(value(R"(["a"])"))); },
                "invalid length 2, expected struct SelectionPhoto"},
        Refusal{"PhotoArrayOfSeven",
                [] {
                  // A photo has six slots, so seven values are too many and the message gives the
                  // real length. In the row above, `["a"]` yields 2 instead of 1: the rating in
                  // slot 1 may be absent, so the first slot that cannot be filled is `status` at
                  // index 2.
                  return error_of(records::selection_photo_from_value(value(R"(["a",null,"keep",null,null,null,1])")));
                },
                "invalid length 7"},
        Refusal{"EmptyManifestArray", [] { return error_of(records::selection_manifest_from_value(value("[]"))); },
                "invalid length 0, expected struct SelectionManifest"},
        Refusal{"ManifestRepeatedNote",
                [] {
                  return error_of(records::parse_selection_manifest(
                      "{\"schema\":\"s\",\"project_id\":\"p\",\"photos\":[],\n  \"note\":null,\n  \"note\":\"x\"}"));
                },
                "duplicate field `note` in struct SelectionManifest at line 3 column 3"},
        Refusal{"ManifestSecondValue",
                [] {
                  // The first object ends at column 43 and a blank follows, so column 45 is the
                  // opening brace of the second value.
                  return error_of(
                      records::parse_selection_manifest(R"({"schema":"s","project_id":"p","photos":[]} {})"));
                },
                "trailing characters at line 1 column 45"},
        Refusal{"ManifestArrayTrailingComma",
                [] { return error_of(records::parse_selection_manifest(R"(["s","p","t","ph",null,[],null,])")); },
                "trailing comma"},
        Refusal{
            "OnePhotoSpoilsTheManifest",
            [] {
              // The first photo is valid and only the second lacks `status`. The whole manifest is
              // refused, not just the bad entry dropped.
              return error_of(records::selection_manifest_from_value(value(
                  R"({"schema":"s","project_id":"p","photos":[{"original_filename":"a","status":"keep"},{"original_filename":"b"}]})")));
            },
            "missing field `status` in struct SelectionPhoto"},
        // Command options.
        Refusal{"ProcessEmpty", [] { return error_of(records::process_options_from_value(value("{}"))); },
                "missing field `folder` in struct ProcessOptions"},
        Refusal{"ProcessNoToken",
                [] {
                  return error_of(records::process_options_from_value(
                      value(R"({"folder":"f","title":"t","photographer":"p","api_base":"b"})")));
                },
                "missing field `token`"},
        Refusal{
            "ProcessMaxEdgeFloat",
            [] {
              // `max_edge` takes integers only, so `1800.0` fails although it equals the default.
              // `quality` differs, accepting both integers and fractions.
              return error_of(records::process_options_from_value(value(
                  R"({"folder":"f","title":"t","photographer":"p","api_base":"b","token":"k","max_edge":1800.0})")));
            },
            "invalid type: floating point `1800.0`, expected u32 (field `max_edge`"},
        Refusal{
            "ProcessMaxEdgeTooBig",
            [] {
              // 4294967296 is 2^32, one past the largest u32. It must be refused, not wrapped
              // round to 0.
              return error_of(records::process_options_from_value(value(
                  R"({"folder":"f","title":"t","photographer":"p","api_base":"b","token":"k","max_edge":4294967296})")));
            },
            "invalid value: integer `4294967296`, expected u32"},
        Refusal{"ProcessTitleNull",
                [] {
                  return error_of(records::process_options_from_value(
                      value(R"({"folder":"f","title":null,"photographer":"p","api_base":"b","token":"k"})")));
                },
                "expected a string (field `title`"},
        Refusal{"ProcessCapitalFolder",
                [] {
                  // The key differs only in its first letter and is treated as unknown. The next
                  // two rows settle which of several faults is named: with `folder` good, `token`
                  // of the wrong type and `title` absent, the wrong type is reported before the
                  // absent field.
                  return error_of(records::process_options_from_value(
                      value(R"({"Folder":"f","title":"t","photographer":"p","api_base":"b","token":"k"})")));
                },
                "missing field `folder`"},
        Refusal{"ProcessTypeBeforeOrderOfKeys",
                [] { return error_of(records::process_options_from_value(value(R"({"folder":5,"token":true})"))); },
                "(field `folder` of struct ProcessOptions)"},
        Refusal{"ProcessTypeBeforeMissing",
                [] { return error_of(records::process_options_from_value(value(R"({"folder":"f","token":true})"))); },
                "(field `token` of struct ProcessOptions)"},
        Refusal{"ProcessArrayOfThree",
                [] { return error_of(records::process_options_from_value(value(R"(["f","t","p"])"))); },
                "invalid length 4, expected struct ProcessOptions"},
        Refusal{"ProcessNull", [] { return error_of(records::process_options_from_value(value("null"))); },
                "invalid type: null, expected struct ProcessOptions"},
        Refusal{"ImportPreferRawString",
                [] {
                  // The string `"true"` is not converted to a boolean.
                  return error_of(
                      records::import_options_from_value(value(R"({"originals_folder":"o","prefer_raw":"true"})")));
                },
                "expected a boolean (field `prefer_raw`"},
        Refusal{"ImportNoPreferRaw",
                [] { return error_of(records::import_options_from_value(value(R"({"originals_folder":"o"})"))); },
                "missing field `prefer_raw`"},
        Refusal{"ImportNothing", [] { return error_of(records::import_options_from_value(value("{}"))); },
                "missing field `originals_folder`"},
        Refusal{"ImportArrayOfOne", [] { return error_of(records::import_options_from_value(value(R"(["o"])"))); },
                "invalid length 1, expected struct ImportOptions"}),
    [](const auto& test_info) { return test_info.param.name; });

// Covers input freedom against output strictness: keys may come in any order, unknown keys are
// skipped and surrounding blanks are allowed, while writing always gives token, email, name,
// api_base.
TEST(Session, ReadsAnyKeyOrderAndWritesTheFixedForms) {
  auto s = records::parse_session(
      " {\"api_base\":\"http://x/\",\"name\":\"写真家\",\"x\":[1,{}],\"email\":\"a@b\",\"token\":\"t\\\"k\"}\r\n");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "t\"k");
  std::string compact;
  records::serialize_session(*s, compact);
  EXPECT_EQ(compact, R"({"token":"t\"k","email":"a@b","name":"写真家","api_base":"http://x/"})");
  // The text for the session file is indented by two spaces and has no line break after the
  // closing brace.
  EXPECT_EQ(
      records::session_file_text(*s),
      "{\n  \"token\": \"t\\\"k\",\n  \"email\": \"a@b\",\n  \"name\": \"写真家\",\n  \"api_base\": \"http://x/\"\n}");
  // The array form is read by position in the same order as the keys are written, so `b` is the
  // base address.
  auto arr = records::parse_session(R"(["t","e","n","b"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->api_base, "b");
}

TEST(AuthResponse, TokenAbsentOrNullIsNone) {
  // Both spellings must give an empty optional, and the user must still be read.
  for (const char* text :
       {R"({"user":{"email":"e","name":"n"}})", R"({"token":null,"user":{"email":"e","name":"n"}})"}) {
    auto r = records::parse_auth_response(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->token.has_value());
    EXPECT_EQ(r->user.email, "e");
  }
}

TEST(ProjectSummary, DefaultsAreWrittenBackWithAllEighteenKeys) {
  const std::string expected =
      R"({"project_id":"p1","code":"c","title":"t","photographer":"ph","status":"open","photo_count":3,)"
      R"("created_at":"2024-01-01","has_selection":true,"is_owner":false,"shot_on":null,"claimed_count":0,)"
      R"("delivered_count":0,"publish_requested":0,"publish_approved":0,"publish_declined":0,"terms_set":false,)"
      R"("terms_agreed":false,"selection_count":0})";
  // The second variant adds a null `shot_on` and an unknown `thumb`. Both variants must give the
  // same output, so null equals absent for this field and unknown keys are not carried through.
  // The counts are stricter: a null `claimed_count` is refused in the table above.
  for (const std::string& extra : {std::string(), std::string(R"(,"shot_on":null,"thumb":{"x":1})")}) {
    // The blank lines after the list check that white space at the end does not count as trailing
    // characters.
    auto list = records::deserialize_project_list(summary_list(extra) + "\n\n");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->projects.size(), 1u);
    std::string out;
    records::serialize_project_summary(list->projects[0], out);
    EXPECT_EQ(out, expected);
  }
  // Adding `photo_count` as extra text makes a second copy of the key, so this fails for the
  // repeat and not for the size of the number.
  auto full = records::deserialize_project_list(summary_list(R"(,"photo_count":4294967295)"));
  EXPECT_FALSE(full);  // repeated key in text
  // Replaces the value in place, so the key appears once and the largest u32, 4294967295, can be
  // tested by itself.
  auto edge = records::deserialize_project_list(
      summary_list_with("photo_count", "4294967295", R"(,"shot_on":"2024-05-01","selection_count":4294967295)"));
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->projects[0].photo_count, 4294967295u);
  EXPECT_EQ(edge->projects[0].shot_on, "2024-05-01");
}

TEST(ProjectSummary, ArrayFormNeedsNineValuesAndTakesUpToEighteen) {
  // Nine values end exactly at `is_owner`; the other nine fields take their defaults.
  auto short_form = records::deserialize_project_list(R"({"projects":[["p","c","t","ph","s",1,"x",true,false]]})");
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_EQ(short_form->projects[0].selection_count, 0u);
  // Three levels of brackets: the outer one is the list record in array form, the next is its
  // `projects` value, and the inner one is a summary with all eighteen slots filled.
  auto long_form =
      records::deserialize_project_list(R"([[["p","c","t","ph","s",1,"x",true,false,"d",1,2,3,4,5,true,true,6]]])");
  ASSERT_TRUE(long_form) << long_form.error();
  const ProjectSummary& p = long_form->projects[0];
  // The distinct values after `is_owner` reveal a shift in slot order: `d` is `shot_on`, 1 to 5
  // run from `claimed_count` to `publish_declined`, then come two flags, and 6 is
  // `selection_count`.
  EXPECT_EQ(p.shot_on, "d");
  EXPECT_EQ(p.publish_declined, 5u);
  EXPECT_TRUE(p.terms_agreed);
  EXPECT_EQ(p.selection_count, 6u);
  EXPECT_EQ(records::project_summaries_json({}, true), "[]");
}

TEST(ProjectManifest, AbsentOptionalsAreLeftOutOneByOne) {
  records::ProjectManifest m{"selects.project/v1", "題", "ph", std::nullopt, {}};
  // The initialiser stops before the pack fields, so the first photo has neither and its JSON must
  // omit both keys.
  records::ManifestPhoto p{1, "a.jpg", "p/0001.jpg", "t/0001.jpg", 1800, 1200, 10, 5, 99};
  m.photos.push_back(p);
  // The vector holds its own copy of the first photo, so changing `p` for the second entry leaves
  // the first untouched.
  p.index = 2;
  p.pack_key = "pk/p-0001.pack";
  // Zero is a real offset. The key must still be written, so presence decides and not whether the
  // value is nonzero.
  p.pack_offset = 0;
  m.photos.push_back(p);
  EXPECT_EQ(
      records::manifest_json(m),
      R"({"schema":"selects.project/v1","project_title":"題","photographer":"ph","photos":[)"
      R"({"index":1,"original_filename":"a.jpg","preview_key":"p/0001.jpg","thumb_key":"t/0001.jpg","width":1800,"height":1200,"preview_bytes":10,"thumb_bytes":5,"source_bytes":99},)"
      R"({"index":2,"original_filename":"a.jpg","preview_key":"p/0001.jpg","thumb_key":"t/0001.jpg","width":1800,"height":1200,"preview_bytes":10,"thumb_bytes":5,"source_bytes":99,"pack_key":"pk/p-0001.pack","pack_offset":0}]})");
  // An empty title is present and is therefore written, unlike the absent one above. The search
  // also fixes its place between `photographer` and `photos`.
  m.event_title = "";
  EXPECT_NE(records::manifest_json(m).find(R"("photographer":"ph","event_title":"","photos")"), std::string::npos);
}

TEST(SelectionManifest, DefaultsAndThePrettyFormRoundTrip) {
  // Mixes the shapes a reader must accept: photos ahead of `schema`, an entry in array form, an
  // unknown `selection_id`, ratings at 0 and 255, and comments that are absent, null, empty or
  // hold escapes.
  auto m = records::parse_selection_manifest(
      "\n\n{\"photos\":[{\"status\":\"keep\",\"original_filename\":\"a.jpg\"},"
      "[\"b.jpg\",null,\"keep\"],"
      "{\"original_filename\":\"c\\\"d.jpg\",\"status\":\"reject\",\"rating\":255,\"comment\":\"\",\"selection_id\":3},"
      "{\"original_filename\":\"e.jpg\",\"status\":\"keep\",\"rating\":0,\"comment\":null,"
      "\"selected_at\":\"2024\",\"selector_id\":\"s1\"},"
      "{\"original_filename\":\"f.jpg\",\"status\":\"keep\",\"rating\":5,\"comment\":\"日本\\n\\tok\"}],"
      "\"schema\":\"\",\"project_id\":\"p\"}\n\n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->project_title, "");
  EXPECT_FALSE(m->exported_at);
  ASSERT_EQ(m->photos.size(), 5u);
  EXPECT_EQ(m->photos[1].status, "keep");
  // An empty comment and a null one stay distinct after reading: the first is a present empty
  // string, the second is no comment.
  EXPECT_EQ(m->photos[2].comment, "");
  EXPECT_FALSE(m->photos[3].comment.has_value());
  // Absent optionals are written in two ways. `rating`, `selected_at`, `selector_id`,
  // `exported_at` and `note` appear as null, while `comment` is left out altogether. The third
  // photo's `selector_id` is null because the input's `selection_id` is a different key.
  const std::string expected =
      "{\n"
      "  \"schema\": \"\",\n"
      "  \"project_id\": \"p\",\n"
      "  \"project_title\": \"\",\n"
      "  \"photographer\": \"\",\n"
      "  \"exported_at\": null,\n"
      "  \"photos\": [\n"
      "    {\n      \"original_filename\": \"a.jpg\",\n      \"rating\": null,\n      \"status\": \"keep\",\n"
      "      \"selected_at\": null,\n      \"selector_id\": null\n    },\n"
      "    {\n      \"original_filename\": \"b.jpg\",\n      \"rating\": null,\n      \"status\": \"keep\",\n"
      "      \"selected_at\": null,\n      \"selector_id\": null\n    },\n"
      "    {\n      \"original_filename\": \"c\\\"d.jpg\",\n      \"rating\": 255,\n      \"status\": \"reject\",\n"
      "      \"selected_at\": null,\n      \"selector_id\": null,\n      \"comment\": \"\"\n    },\n"
      "    {\n      \"original_filename\": \"e.jpg\",\n      \"rating\": 0,\n      \"status\": \"keep\",\n"
      "      \"selected_at\": \"2024\",\n      \"selector_id\": \"s1\"\n    },\n"
      "    {\n      \"original_filename\": \"f.jpg\",\n      \"rating\": 5,\n      \"status\": \"keep\",\n"
      "      \"selected_at\": null,\n      \"selector_id\": null,\n      \"comment\": \"日本\\n\\tok\"\n    }\n"
      "  ],\n"
      "  \"note\": null\n"
      "}";
  const std::string written = json::pretty(records::serialize_selection_manifest(*m));
  EXPECT_EQ(written, expected);
  // Reading the written text back must give an equal record, which holds even for the dropped
  // comment because absent and null read alike.
  auto again = records::parse_selection_manifest(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *m);
  // An empty photo list stays on one line as `[]`, without a line break inside the brackets.
  EXPECT_EQ(json::pretty(records::serialize_selection_manifest({"s", "p", "", "", std::nullopt, {}, std::nullopt})),
            "{\n  \"schema\": \"s\",\n  \"project_id\": \"p\",\n  \"project_title\": \"\",\n  \"photographer\": \"\",\n"
            "  \"exported_at\": null,\n  \"photos\": [],\n  \"note\": null\n}");
}

TEST(ProcessOptions, DefaultsNumbersAndPositions) {
  // Gives only the five required fields and an unknown nested one, so what is checked next comes
  // from the defaults.
  auto five = records::process_options_from_value(
      value(R"({"folder":"f","title":"t","photographer":"p","api_base":"b","token":"k","extra":{"x":[]}})"));
  ASSERT_TRUE(five) << five.error();
  EXPECT_FALSE(five->event_title);
  EXPECT_FALSE(five->shot_on);
  EXPECT_EQ(five->max_edge, 1800u);
  EXPECT_EQ(five->quality, 85.0f);

  struct Quality {
    const char* json;
    float expected;
  };
  // Quality is stored as a float. 1e39 is beyond the largest float, about 3.4e38, and becomes
  // infinity instead of an error; 18446744073709551615 rounds to the nearest float, 2^64, or about
  // 1.8446744e19.
  for (const Quality& q :
       {Quality{"85", 85.0f}, Quality{"92.5", 92.5f}, Quality{"-0.0", -0.0f}, Quality{"1e39", INFINITY},
        Quality{"-1e39", -INFINITY}, Quality{"18446744073709551615", 1.8446744e19f}}) {
    auto o = records::process_options_from_value(
        value(std::string(R"({"folder":"f","title":"t","photographer":"p","api_base":"b","token":"k","quality":)") +
              q.json + "}"));
    ASSERT_TRUE(o) << q.json << ": " << o.error();
    EXPECT_EQ(o->quality, q.expected) << q.json;
    // Equality alone would let `-0.0` read as `0.0`, since the two compare equal, so the sign is
    // checked separately.
    EXPECT_EQ(std::signbit(o->quality), std::signbit(q.expected)) << q.json;
  }
  // Zero is a legal `max_edge` and must not be mistaken for an absent value that gets the default
  // of 1800.
  auto zero = records::process_options_from_value(value(
      R"({"folder":"f","title":"t","photographer":"p","api_base":"b","token":"k","max_edge":0,"event_title":null})"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->max_edge, 0u);
  // Six values reach `token`, the last required slot. The null holds the place of `event_title`;
  // without it `b` and `k` would each move one slot forward.
  auto six = records::process_options_from_value(value(R"(["f","t","p",null,"b","k"])"));
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->token, "k");
  EXPECT_EQ(six->max_edge, 1800u);
  // Nine values fill every slot, with `max_edge` at the u32 limit and an integer taken for
  // `quality`. The tenth value in the check below makes the array too long.
  auto nine = records::process_options_from_value(value(R"(["f","t","p","e","b","k","2024-05-01",4294967295,1])"));
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(nine->max_edge, 4294967295u);
  EXPECT_FALSE(records::process_options_from_value(value(R"(["f","t","p","e","b","k","d",1,1,0])")));
}

TEST(ImportOptions, ArrayNeedsTheDestinationSlot) {
  // In array form the destination must be given, if only as null, to keep `prefer_raw` at index 2;
  // the final suffix slot may be left off. In object form below, `dest_folder` can simply be
  // absent.
  auto three = records::import_options_from_value(value(R"(["o",null,true])"));
  ASSERT_TRUE(three) << three.error();
  EXPECT_TRUE(three->prefer_raw);
  EXPECT_FALSE(three->dest_folder);
  EXPECT_FALSE(three->dest_suffix);
  auto obj =
      records::import_options_from_value(value(R"({"originals_folder":"o","prefer_raw":false,"dest_suffix":"様"})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->dest_suffix, "様");
  EXPECT_FALSE(obj->dest_folder);
}

TEST(Writers, ProgressScanRowsAndFailures) {
  EXPECT_EQ(records::serialize_progress_event({"uploading", 4294967295u, 4294967295u, ""}),
            R"({"stage":"uploading","done":4294967295,"total":4294967295,"current":""})");
  // The byte count is the largest 64-bit unsigned value. It must come out digit for digit, which a
  // detour through a double would not allow.
  EXPECT_EQ(records::scan_entries_json({{"/f/写真.jpg", "写真.jpg", 18446744073709551615ull}}),
            R"([{"path":"/f/写真.jpg","file_name":"写真.jpg","bytes":18446744073709551615}])");
  EXPECT_EQ(records::scan_entries_json({}), "[]");
  // Each failure becomes a two-element array, not an object. The expected text is a raw string, so
  // `\"` and `\n` are the literal JSON escapes in the output.
  EXPECT_EQ(json::compact(json::failure_list({{"a.heic", "x"}, {"b\"", "y\nz"}})),
            R"([["a.heic","x"],["b\"","y\nz"]])");
  EXPECT_EQ(json::compact(json::failure_list({})), "[]");
}

}  // namespace
