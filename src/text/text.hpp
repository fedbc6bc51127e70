// Small UTF-8 text helpers shared by every module: validity, lossy repair,
// Unicode white space and lower case (through ICU), and counting in characters.
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Length of the run of well-formed multi-byte UTF-8 sequences the bytes start
// with: it ends before the first ASCII byte or the first byte that starts no
// well-formed sequence.
std::size_t multibyte_run_length(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);

// Decodes valid UTF-8 into scalar values; invalid bytes give U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string from_u32(std::u32string_view chars);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode white space from both ends, the start or the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view s);

// Full Unicode lower case (root locale), as used for case-insensitive names.
std::string to_lower(std::string_view s);

// Only A-Z become a-z; every other byte stays.
std::string ascii_lower(std::string_view s);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);

// The first n scalar values.
std::string_view take_chars(std::string_view s, std::size_t n);

}  // namespace text
