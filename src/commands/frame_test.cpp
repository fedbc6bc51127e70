// Argument extraction: every kind against every kind of input, with the exact
// texts the UI receives, and the result writers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/handlers.hpp"

namespace commands {
namespace {

// Checks how command arguments are read out of a payload, comparing the full answer text and not
// just success or failure, and how results are written as JSON. A table row pairs a kind of
// extractor with an input; the input is built into a payload, run through the matching extractor
// and flattened to one "ok ..." or "err ..." string that is compared with the expected text.
// Separate tests cover the naming and defaults of option records, the spelling of top-level keys
// and the member order of the result writers. The tests share only constants, so they can run in
// any order.
constexpr std::string_view kCommand = "fetch_selection_status";
constexpr std::string_view kKey = "selectionId";

// The order matters: kind_name uses the enumerator's number as an index into its list of names. A
// new kind needs an entry at the same position there, a case in extract and rows in the table.
enum class Kind {
  String,
  OptionalString,
  OptionalInteger,
  StringList,
  OptionalStringList,
  Bool,
  Process,
  Import,
  Path,
  OptionalPath
};

// Turns an extracted value into text that keeps look-alike results apart. Strings go through the
// JSON writer and so keep their quotes: an empty string shows as "" while an empty optional shows
// as none, and the text "7" differs from the number 7. An option record shows just one identifying
// member, so the table doesn't notice changes in its other members. A full optional is unwrapped
// and shown by the same function.
template <class T>
std::string shown(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return json::compact(json::Value(v));
  else if constexpr (std::is_same_v<T, bool>)
    return v ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return std::to_string(v);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return json::compact(json::Value(v));
  else if constexpr (std::is_same_v<T, records::ProcessOptions>)
    return "ProcessOptions " + v.title;
  else if constexpr (std::is_same_v<T, records::ImportOptions>)
    return "ImportOptions " + v.originals_folder;
  else if constexpr (json::is_optional<T>::value)
    return v ? shown(*v) : std::string("none");
}

// The leading word separates success from failure, so an error text can't pass for a value that
// happens to read the same.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok " + shown(*r) : "err " + r.error();
}

// Runs the extractor that belongs to the kind, with the same command and key each time, so that
// differences between answers come from the kind and the payload alone.
std::string extract(Kind kind, const Payload& p) {
  switch (kind) {
    case Kind::String: return outcome(string_arg(kCommand, kKey, p));
    case Kind::OptionalString: return outcome(optional_string_arg(kCommand, kKey, p));
    case Kind::OptionalInteger: return outcome(optional_integer_arg(kCommand, kKey, p));
    case Kind::StringList: return outcome(string_list_arg(kCommand, kKey, p));
    case Kind::OptionalStringList: return outcome(optional_string_list_arg(kCommand, kKey, p));
    case Kind::Bool: return outcome(bool_arg(kCommand, kKey, p));
    case Kind::Process: return outcome(process_options_arg(kCommand, kKey, p));
    case Kind::Import: return outcome(import_options_arg(kCommand, kKey, p));
    case Kind::Path: return outcome(path_arg(kCommand, kKey, p));
    case Kind::OptionalPath: return outcome(optional_path_arg(kCommand, kKey, p));
  }
  // Reached only for a number outside the enumeration. The empty text starts with neither "ok" nor
  // "err", so it matches no row.
  return {};
}

// Builds the expected failure as outcome would print it, including the "err " in front. Rows
// therefore state only the cause, the part that varies with kind and input.
std::string invalid(std::string_view cause) {
  return fmt::format("err invalid args `{}` for command `{}`: {}", kKey, kCommand, cause);
}

// The command and key appear twice in the full text, once in the wrapper and once inside the
// cause. The cause spells them out by hand, so a change to kCommand or kKey must be repeated here
// and in kBytes.
const std::string kMissing = invalid("command fetch_selection_status missing required key selectionId");
const std::string kBytes = invalid(
    "command fetch_selection_status expected a value for key selectionId but the IPC call used a bytes payload");

// The value under the key, or one of the special payloads.
struct Input {
  std::string label;
  // JSON source text, not the value itself. The text "null" means the key is present and holds
  // null, which required kinds report differently from an absent key.
  std::optional<std::string> value_json;  // none: key absent
  bool bytes = false;
  bool not_object = false;
};

// The special payloads are decided first, so value_json has no effect when either flag is set. The
// bytes spell out an object that does contain the key, which shows that the refusal comes from the
// payload's form and not from a missing key.
Payload payload_of(const Input& in) {
  if (in.bytes) return Bytes{"{\"selectionId\":7}"};
  if (in.not_object) return json::Value::array({7});
  json::Value v = json::Value::object();
  // An unrelated member keeps the object from being empty, so the absent case means "other
  // arguments but not this one".
  v["otherKey"] = "ignored";
  // The parse result is dereferenced without a check, so value_json must be valid JSON.
  if (in.value_json) v[std::string(kKey)] = *json::parse_value(*in.value_json);
  return v;
}

struct Case {
  Kind kind;
  Input input;
  std::string expected;
};

std::string kind_name(Kind k) {
  constexpr std::array names{"string", "optional string", "optional integer", "string list", "optional string list",
                             "bool",   "process options", "import options",   "path",        "optional path"};
  // Used only to label a failed comparison; it has no part in the comparison itself.
  return names[static_cast<int>(k)];
}

TEST(Extraction, EveryKindAgainstEveryInput) {
  const Input absent{"absent", std::nullopt};
  const Input null{"null", "null"};
  const Input yes{"true", "true"};
  const Input map{"map", "{\"a\":1}"};
  const Input seq{"sequence", "[\"a\",\"b\"]"};
  const Input empty_seq{"empty sequence", "[]"};
  // The error for this input names the offending element, integer `1`, and not the sequence around
  // it.
  const Input mixed_seq{"sequence with a number", "[\"a\",1]"};
  const Input text{"string", "\"x\""};
  const Input empty_text{"empty string", "\"\""};
  const Input fraction{"1.5", "1.5"};
  const Input digits{"\"7\"", "\"7\""};
  const Input seven{"7", "7"};
  const Input negative{"-3", "-3"};
  // Zero must stay a number: it reads as "ok 0" and not none for an optional integer, and is
  // refused as a boolean instead of counting as false.
  const Input zero{"0", "0"};
  // One more than the largest signed 64-bit integer, 9223372036854775807. The integer kind answers
  // "invalid value" because the type fits but the range doesn't, while the string kind answers
  // "invalid type".
  const Input big{"2^63", "9223372036854775808"};
  // The smallest signed 64-bit integer, which must still be accepted exactly.
  const Input lowest{"-2^63", "-9223372036854775808"};
  const Input bytes{"bytes", std::nullopt, true};
  const Input not_object{"array payload", std::nullopt, false, true};
  const Input process{"process options",
                      R"({"folder":"/f","title":"T","photographer":"P","api_base":"b","token":"t"})"};
  const Input process_missing{"process options without title",
                              R"({"folder":"/f","photographer":"P","api_base":"b","token":"t"})"};
  const Input import{"import options", R"({"originals_folder":"/o","prefer_raw":true})"};
  const Input import_missing{"import options without prefer_raw", R"({"originals_folder":"/o"})"};
  // The system would read these paths only up to the NUL byte.
  const Input nul_text{"string with a NUL byte", R"("/photos\u0000x")"};
  const Input process_nul{"process options with a NUL in folder",
                          R"({"folder":"/f\u0000x","title":"T","photographer":"P","api_base":"b","token":"t"})"};
  const Input import_nul{"import options with a NUL in originals_folder",
                         R"({"originals_folder":"/o\u0000x","prefer_raw":true})"};
  // dest_folder may be left out, as the accepted import input shows, but is checked like the
  // required folder once it is given.
  const Input import_dest_nul{"import options with a NUL in dest_folder",
                              R"({"originals_folder":"/o","dest_folder":"/d\u0000x","prefer_raw":true})"};
  // The plain path kinds give this cause without a prefix. Records put the member's name before
  // it, as in "folder: ...", since one record can hold several paths.
  const std::string nul_refused = invalid("NUL文字を含むパスは使えません");

  // Required kinds report an absent key as missing and null as a wrong type; optional kinds answer
  // none for both. An array payload counts as an object without the key, so it is missing for a
  // string and none for an optional string. A bytes payload is an error even for optional kinds.
  const std::vector<Case> cases = {
      {Kind::String, absent, kMissing},
      {Kind::String, null, invalid("invalid type: null, expected a string")},
      {Kind::String, yes, invalid("invalid type: boolean `true`, expected a string")},
      {Kind::String, map, invalid("invalid type: map, expected a string")},
      {Kind::String, seq, invalid("invalid type: sequence, expected a string")},
      {Kind::String, text, "ok \"x\""},
      {Kind::String, empty_text, "ok \"\""},
      {Kind::String, fraction, invalid("invalid type: floating point `1.5`, expected a string")},
      {Kind::String, digits, "ok \"7\""},
      {Kind::String, seven, invalid("invalid type: integer `7`, expected a string")},
      {Kind::String, big, invalid("invalid type: integer `9223372036854775808`, expected a string")},
      {Kind::String, bytes, kBytes},
      {Kind::String, not_object, kMissing},

      {Kind::OptionalString, absent, "ok none"},
      {Kind::OptionalString, null, "ok none"},
      {Kind::OptionalString, empty_text, "ok \"\""},
      {Kind::OptionalString, text, "ok \"x\""},
      {Kind::OptionalString, yes, invalid("invalid type: boolean `true`, expected a string")},
      {Kind::OptionalString, seven, invalid("invalid type: integer `7`, expected a string")},
      {Kind::OptionalString, map, invalid("invalid type: map, expected a string")},
      {Kind::OptionalString, bytes, kBytes},
      {Kind::OptionalString, not_object, "ok none"},

      {Kind::OptionalInteger, absent, "ok none"},
      {Kind::OptionalInteger, null, "ok none"},
      {Kind::OptionalInteger, seven, "ok 7"},
      {Kind::OptionalInteger, negative, "ok -3"},
      {Kind::OptionalInteger, zero, "ok 0"},
      {Kind::OptionalInteger, lowest, "ok -9223372036854775808"},
      {Kind::OptionalInteger, digits, invalid("invalid type: string \"7\", expected i64")},
      {Kind::OptionalInteger, fraction, invalid("invalid type: floating point `1.5`, expected i64")},
      {Kind::OptionalInteger, big, invalid("invalid value: integer `9223372036854775808`, expected i64")},
      {Kind::OptionalInteger, yes, invalid("invalid type: boolean `true`, expected i64")},
      {Kind::OptionalInteger, seq, invalid("invalid type: sequence, expected i64")},
      {Kind::OptionalInteger, map, invalid("invalid type: map, expected i64")},
      {Kind::OptionalInteger, bytes, kBytes},

      {Kind::StringList, absent, kMissing},
      {Kind::StringList, null, invalid("invalid type: null, expected a sequence")},
      {Kind::StringList, seq, "ok [\"a\",\"b\"]"},
      {Kind::StringList, empty_seq, "ok []"},
      {Kind::StringList, mixed_seq, invalid("invalid type: integer `1`, expected a string")},
      {Kind::StringList, text, invalid("invalid type: string \"x\", expected a sequence")},
      {Kind::StringList, map, invalid("invalid type: map, expected a sequence")},
      {Kind::StringList, seven, invalid("invalid type: integer `7`, expected a sequence")},
      {Kind::StringList, bytes, kBytes},

      {Kind::OptionalStringList, absent, "ok none"},
      {Kind::OptionalStringList, null, "ok none"},
      {Kind::OptionalStringList, empty_seq, "ok []"},
      {Kind::OptionalStringList, mixed_seq, invalid("invalid type: integer `1`, expected a string")},
      {Kind::OptionalStringList, fraction, invalid("invalid type: floating point `1.5`, expected a sequence")},

      {Kind::Bool, absent, kMissing},
      {Kind::Bool, null, invalid("invalid type: null, expected a boolean")},
      {Kind::Bool, yes, "ok true"},
      {Kind::Bool, zero, invalid("invalid type: integer `0`, expected a boolean")},
      {Kind::Bool, digits, invalid("invalid type: string \"7\", expected a boolean")},
      {Kind::Bool, fraction, invalid("invalid type: floating point `1.5`, expected a boolean")},
      {Kind::Bool, bytes, kBytes},

      {Kind::Process, absent, kMissing},
      {Kind::Process, null, invalid("invalid type: null, expected struct ProcessOptions")},
      {Kind::Process, text, invalid("invalid type: string \"x\", expected struct ProcessOptions")},
      {Kind::Process, process, "ok ProcessOptions T"},
      {Kind::Process, process_missing, invalid("missing field `title` in struct ProcessOptions")},
      {Kind::Process, bytes, kBytes},

      {Kind::Import, absent, kMissing},
      {Kind::Import, null, invalid("invalid type: null, expected struct ImportOptions")},
      {Kind::Import, seven, invalid("invalid type: integer `7`, expected struct ImportOptions")},
      {Kind::Import, import, "ok ImportOptions /o"},
      {Kind::Import, import_missing, invalid("missing field `prefer_raw` in struct ImportOptions")},
      {Kind::Import, import_nul, invalid("originals_folder: NUL文字を含むパスは使えません")},
      {Kind::Import, import_dest_nul, invalid("dest_folder: NUL文字を含むパスは使えません")},
      {Kind::Process, process_nul, invalid("folder: NUL文字を含むパスは使えません")},

      {Kind::Path, absent, kMissing},
      {Kind::Path, null, invalid("invalid type: null, expected a string")},
      {Kind::Path, seven, invalid("invalid type: integer `7`, expected a string")},
      {Kind::Path, text, "ok \"x\""},
      {Kind::Path, empty_text, "ok \"\""},
      {Kind::Path, nul_text, nul_refused},
      {Kind::Path, bytes, kBytes},

      {Kind::OptionalPath, absent, "ok none"},
      {Kind::OptionalPath, null, "ok none"},
      {Kind::OptionalPath, text, "ok \"x\""},
      {Kind::OptionalPath, map, invalid("invalid type: map, expected a string")},
      {Kind::OptionalPath, nul_text, nul_refused},
  };
  // A mismatch is recorded without ending the loop, so one run reports all the rows that differ,
  // each with its kind and input label.
  for (const auto& c : cases) {
    EXPECT_EQ(extract(c.kind, payload_of(c.input)), c.expected) << kind_name(c.kind) << " from " << c.input.label;
  }
}

TEST(Extraction, OptionRecordsKeepTheirOwnDefaultsAndSnakeCase) {
  json::Value opts =
      json::parse_value(R"({"folder":"/f","title":"T","photographer":"P","api_base":"b","token":"t","shot_on":null})")
          .value();
  // max_edge and quality are left out of the JSON, so the values checked below come from the
  // record's defaults. shot_on is present as null and must read as none.
  auto read = process_options_arg("process_project", "opts", json::Value{{"opts", opts}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->max_edge, 1800u);
  EXPECT_EQ(read->quality, 85.0f);
  EXPECT_FALSE(read->shot_on);

  // camelCase inside the record is not the record's own member name.
  opts.erase("api_base");
  opts["apiBase"] = "b";
  // The error names the absent api_base and doesn't mention the unknown apiBase.
  auto camel = process_options_arg("process_project", "opts", json::Value{{"opts", opts}});
  ASSERT_FALSE(camel);
  EXPECT_EQ(camel.error(),
            "invalid args `opts` for command `process_project`: missing field `api_base` in struct ProcessOptions");
}

// The counterpart of the record rule: top-level arguments are looked up in camelCase, with no
// fallback to the snake_case spelling.
TEST(Extraction, KeysAreCamelCaseOnly) {
  const Payload snake = json::Value{{"api_base", "http://x"}};
  EXPECT_EQ(string_arg("list_projects", "apiBase", snake).error(),
            "invalid args `apiBase` for command `list_projects`: command list_projects missing required key apiBase");
}

TEST(ResultWriters, CompactJsonInTheirOwnOrder) {
  records::Session s{"tok", "a@b.c", "名前", "http://x"};
  EXPECT_EQ(session_result_to_json(s), R"({"token":"tok","email":"a@b.c","name":"名前","api_base":"http://x"})");
  EXPECT_EQ(optional_session_result_to_json(std::nullopt), "null");
  EXPECT_EQ(optional_session_result_to_json(s), session_result_to_json(s));
  // The input is a, quote, b, backslash, c and a line feed. The quote and backslash each gain a
  // backslash, and the line feed becomes the two characters \n.
  EXPECT_EQ(string_result_to_json("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(optional_string_result_to_json(std::nullopt), "null");
  EXPECT_EQ(optional_string_result_to_json(std::string("2024-05-01")), R"("2024-05-01")");
  // Generic values are written with sorted members at every depth.
  auto v = json::parse_value(R"({"z":1,"a":{"y":[{"b":1,"a":2}],"x":null}})").value();
  // Sorting reaches objects inside arrays too: z,a becomes a,z at the top, y,x becomes x,y below
  // it, and b,a becomes a,b in the array's element.
  EXPECT_EQ(json_result_to_json(v), R"({"a":{"x":null,"y":[{"a":2,"b":1}]},"z":1})");
  EXPECT_EQ(optional_json_result_to_json(std::nullopt), "null");
  EXPECT_EQ(optional_json_result_to_json(v), json_result_to_json(v));
  EXPECT_EQ(optional_update_result_to_json(std::nullopt), "null");
  // Missing notes are written as null rather than left out, so the reader finds the same three
  // members either way.
  EXPECT_EQ(optional_update_result_to_json(updates::UpdateInfo{"1.2.0", std::nullopt, false}),
            R"({"version":"1.2.0","notes":null,"on_quit":false})");
  // An empty list is still a list: the answer is [] and not null.
  EXPECT_EQ(serialize_project_summaries({}), "[]");
}

}  // namespace
}  // namespace commands
