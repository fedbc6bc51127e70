// The token rules shared by the two text readers (TextSource, which reports
// faults with their positions, and the direct value reader behind
// parse_value): numbers and string bodies are read by the same code, so both
// take exactly the same tokens.
#pragma once

#include <string>
#include <string_view>

#include "json/json.hpp"

namespace json::detail {

// Reads the number whose text starts at p (a '-' or a digit): an integer that
// fits 64 bits as such, anything else as a double; a double beyond range
// fails, one below range reads as zero.
enum class NumberFault {
  kNone,
  kSyntax,      // the grammar breaks at `stop` (at `end`: the text ended inside it)
  kOutOfRange,  // the fault lies with the whole number
  kInvalid,
};
struct NumberRead {
  const char* stop = nullptr;  // past the number
  NumberFault fault = NumberFault::kNone;
  Number value;
};
NumberRead read_number(const char* p, const char* end);

// Reads a string's body, from just past its opening quote, appending the
// decoded text to out. The body must be valid UTF-8 without raw control
// characters; escapes follow JSON, surrogate pairs included.
enum class StringFault {
  kNone,
  kEof,
  kControl,
  kBadUtf8,
  kBadEscape,
  kLoneTrailing,
  kEndOfHexEscape,
  kLoneLeading,
};
struct StringScan {
  const char* stop = nullptr;  // past the closing quote, or where the fault lies
  StringFault fault = StringFault::kNone;
};
StringScan read_string_body(const char* p, const char* end, std::string& out);

// The text that names a string fault.
std::string_view string_fault_text(StringFault fault);

// parse_value's one pass: the document's value, or false without a reason
// wherever TextSource would find a fault.
bool read_value_directly(std::string_view text, Value& out);

}  // namespace json::detail
