/*
 * Pulls JSON out of text one token at a time, without building a tree. pos_ is the read position
 * shared by all the methods, while depth_ and first_ track the open containers. A caller opens a
 * container with object_begin() or array_begin(), then alternates object_key() or array_more()
 * with reading or skipping one value until the end is reported, and calls finish() after the
 * outermost value. Errors carry a line and column and leave pos_ and depth_ where they stood, so
 * reading cannot resume after one.
 */
#include "json/json.hpp"
#include "json/json_internal.hpp"

namespace json {

namespace {

// Exactly the four blanks JSON allows; std::isspace would also let vertical tab and form feed
// through.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void TextSource::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Blanks are skipped first, so the place named is the next token rather than the gap before it;
// this moves pos_.
std::string TextSource::at(std::string message) {
  skip_ws();
  return message + position_text(pos_);
}

std::size_t TextSource::mark() {
  skip_ws();
  return pos_;
}

// key_pos_ is overwritten by the keys of nested objects, so this must be called before reading a
// member value that may contain one.
std::string TextSource::at_last_key(std::string message) { return message + position_text(key_pos_); }

std::string TextSource::position_text(std::size_t pos) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte letter advances the
      // column by one.
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

std::string TextSource::error_here(std::string_view message) { return at(std::string(message)); }

Result<Kind> TextSource::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
  switch (text_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return Kind::Number;
      return std::unexpected(error_here("expected value"));
  }
}

Result<void> TextSource::expect_literal(std::string_view word) {
  skip_ws();
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (pos_ + k >= text_.size()) {
      pos_ += k;
      return std::unexpected(error_here("EOF while parsing a value"));
    }
    if (text_[pos_ + k] != word[k]) {
      // Moves to the first differing byte, so "nulx" is reported at column 4 and not at the start
      // of the word.
      pos_ += k;
      return std::unexpected(error_here("expected ident"));
    }
  }
  pos_ += word.size();
  return {};
}

Result<void> TextSource::null() { return expect_literal("null"); }

Result<bool> TextSource::boolean() {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    if (auto r = expect_literal("true"); !r) return std::unexpected(r.error());
    return true;
  }
  // Anything not starting with t is matched against "false", and that mismatch supplies the error.
  if (auto r = expect_literal("false"); !r) return std::unexpected(r.error());
  return false;
}

Result<Number> TextSource::number() {
  skip_ws();
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  const detail::NumberRead read = detail::read_number(begin + pos_, end);
  switch (read.fault) {
    case detail::NumberFault::kNone: break;
    case detail::NumberFault::kSyntax:
      // A syntax fault is reported where the number breaks off: "01" at column 2. The other two
      // faults leave pos_ on the first character, since the number as a whole is refused.
      pos_ = static_cast<std::size_t>(read.stop - begin);
      return std::unexpected(error_here(read.stop == end ? "EOF while parsing a value" : "invalid number"));
    case detail::NumberFault::kOutOfRange: return std::unexpected(error_here("number out of range"));
    case detail::NumberFault::kInvalid: return std::unexpected(error_here("invalid number"));
  }
  pos_ = static_cast<std::size_t>(read.stop - begin);
  return read.value;
}

Result<std::string> TextSource::string() {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') return std::unexpected(error_here("expected string"));
  std::string out;
  const char* begin = text_.data();
  const detail::StringScan scan = detail::read_string_body(begin + pos_ + 1, begin + text_.size(), out);
  pos_ = static_cast<std::size_t>(scan.stop - begin);
  if (scan.fault != detail::StringFault::kNone) {
    return std::unexpected(error_here(detail::string_fault_text(scan.fault)));
  }
  return out;
}

// Callers have already checked the bracket that ++pos_ steps over. The flag pushed here means no
// item has been read yet, so no comma is due.
Result<void> TextSource::enter() {
  if (++depth_ > kMaxDepth) return std::unexpected(error_here("recursion limit exceeded"));
  first_.push_back(true);
  ++pos_;
  return {};
}

Result<void> TextSource::object_begin() {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '{') return std::unexpected(error_here("expected object"));
  return enter();
}

// Returns an empty optional once the object is closed; otherwise pos_ is just past the colon and
// the caller must consume the value before asking for the next key.
Result<std::optional<std::string>> TextSource::object_key() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    // Uncovers the enclosing container's flag, which was cleared before this object was entered.
    first_.pop_back();
    return std::optional<std::string>();
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return std::unexpected(error_here("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    // Checked here because the closing brace test above has already passed: {"a":1,} would
    // otherwise be reported as a bad key.
    if (pos_ < text_.size() && text_[pos_] == '}') return std::unexpected(error_here("trailing comma"));
  }
  first_.back() = false;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing an object"));
  if (text_[pos_] != '"') return std::unexpected(error_here("key must be a string"));
  // Saved before string() moves pos_, so at_last_key() can point at the opening quote.
  key_pos_ = pos_;
  auto key = string();
  if (!key) return std::unexpected(key.error());
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_here("expected `:`"));
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

Result<void> TextSource::array_begin() {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '[') return std::unexpected(error_here("expected array"));
  return enter();
}

Result<bool> TextSource::array_more() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return std::unexpected(error_here("expected `,` or `]`"));
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return std::unexpected(error_here("trailing comma"));
  }
  first_.back() = false;
  // Only the separator has been checked, not that a value follows: for "[1," this returns true and
  // the read of the element reports the end of input.
  return true;
}

// Reads through the same token methods as a real read, so a bad escape or an out-of-range number
// is refused even in an ignored member. The recursion is bounded by the depth check in enter().
Result<void> TextSource::skip() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null: return null();
    case Kind::Bool: {
      auto b = boolean();
      if (!b) return std::unexpected(b.error());
      return {};
    }
    case Kind::Number: {
      auto n = number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case Kind::String: {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return {};
    }
    case Kind::Array: {
      if (auto r = array_begin(); !r) return r;
      for (;;) {
        auto more = array_more();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto r = skip(); !r) return r;
      }
    }
    case Kind::Object: {
      if (auto r = object_begin(); !r) return r;
      for (;;) {
        auto key = object_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto r = skip(); !r) return r;
      }
    }
  }
  return {};
}

Result<void> TextSource::finish() {
  skip_ws();
  if (pos_ < text_.size()) return std::unexpected(error_here("trailing characters"));
  return {};
}

// The arguments go unused: in text the fault is given by its position, not by a length.
std::string TextSource::too_many_elements(std::size_t, std::string_view) { return error_here("trailing characters"); }

}  // namespace json
