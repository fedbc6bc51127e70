#include <charconv>
#include <cmath>

#include "json/json.hpp"
#include "text/text.hpp"

namespace json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Order of magnitude of a well-formed JSON number: > 0 when its absolute value is
// at least 10, <= 0 when below. Only used to tell overflow from underflow.
long long decimal_magnitude(std::string_view num) {
  std::size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long int_digits = 0;
  long long first_nonzero = 0;  // digits position of the first non-zero digit
  bool found = false;
  long long position = 0;
  for (; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i) {
    ++int_digits;
    ++position;
    if (!found && num[i] != '0') {
      found = true;
      first_nonzero = position;
    }
  }
  long long frac = 0;
  if (i < num.size() && num[i] == '.') {
    for (++i; i < num.size() && num[i] >= '0' && num[i] <= '9'; ++i) {
      ++frac;
      if (!found && num[i] != '0') {
        found = true;
        first_nonzero = int_digits + frac;
      }
    }
  }
  if (!found) return -1;
  long long exponent = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
    for (; i < num.size(); ++i) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (num[i] - '0');
    }
    if (neg) exponent = -exponent;
  }
  return int_digits - first_nonzero + 1 + exponent;
}

}  // namespace

void TextSource::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

std::string TextSource::at(std::string message) {
  skip_ws();
  return message + position_text(pos_);
}

std::size_t TextSource::mark() {
  skip_ws();
  return pos_;
}

std::string TextSource::at_last_key(std::string message) { return message + position_text(key_pos_); }

std::string TextSource::position_text(std::size_t pos) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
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
  if (auto r = expect_literal("false"); !r) return std::unexpected(r.error());
  return false;
}

Result<Number> TextSource::number() {
  skip_ws();
  const std::size_t start = pos_;
  std::size_t i = pos_;
  const auto digit = [&](std::size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
  bool negative = false;
  if (i < text_.size() && text_[i] == '-') {
    negative = true;
    ++i;
  }
  if (!digit(i)) {
    pos_ = i;
    return std::unexpected(error_here(i >= text_.size() ? "EOF while parsing a value" : "invalid number"));
  }
  if (text_[i] == '0') {
    ++i;
    if (digit(i)) {
      pos_ = i;
      return std::unexpected(error_here("invalid number"));
    }
  } else {
    while (digit(i)) ++i;
  }
  bool is_float = false;
  if (i < text_.size() && text_[i] == '.') {
    is_float = true;
    ++i;
    if (!digit(i)) {
      pos_ = i;
      return std::unexpected(error_here(i >= text_.size() ? "EOF while parsing a value" : "invalid number"));
    }
    while (digit(i)) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!digit(i)) {
      pos_ = i;
      return std::unexpected(error_here(i >= text_.size() ? "EOF while parsing a value" : "invalid number"));
    }
    while (digit(i)) ++i;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + i;
  Number n;
  if (!is_float) {
    if (negative) {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        if (v == 0) {
          n.type = Number::Type::Unsigned;
          n.u = 0;
        } else {
          n.type = Number::Type::Signed;
          n.i = v;
        }
        pos_ = i;
        return n;
      }
    } else {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        n.type = Number::Type::Unsigned;
        n.u = v;
        pos_ = i;
        return n;
      }
    }
  }
  // A fraction, an exponent, or an integer beyond 64 bits: a double.
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(std::string_view(first, static_cast<std::size_t>(last - first))) > 0) {
      return std::unexpected(error_here("number out of range"));
    }
    d = negative ? -0.0 : 0.0;  // underflow reads as zero
  } else if (ec != std::errc() || p != last) {
    return std::unexpected(error_here("invalid number"));
  }
  n.type = Number::Type::Float;
  n.f = d;
  pos_ = i;
  return n;
}

Result<std::string> TextSource::string() {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') return std::unexpected(error_here("expected string"));
  ++pos_;
  std::string out;
  for (;;) {
    // Copy a run of plain bytes at once.
    std::size_t run = pos_;
    while (run < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    if (run > pos_) {
      const std::string_view chunk = text_.substr(pos_, run - pos_);
      if (!text::is_valid_utf8(chunk)) {
        // Point at the first bad byte.
        std::size_t good = 0;
        while (good < chunk.size()) {
          std::size_t len = 1;
          const auto b = static_cast<unsigned char>(chunk[good]);
          if (b >= 0xF0)
            len = 4;
          else if (b >= 0xE0)
            len = 3;
          else if (b >= 0xC0)
            len = 2;
          if (good + len > chunk.size() || !text::is_valid_utf8(chunk.substr(good, len))) break;
          good += len;
        }
        pos_ += good;
        return std::unexpected(error_here("invalid UTF-8 in string"));
      }
      out.append(chunk);
      pos_ = run;
    }
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\')
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const auto read_hex4 = [&](std::uint32_t& v) -> bool {
          if (pos_ + 4 > text_.size()) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_digit(text_[pos_ + k]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        std::uint32_t v = 0;
        if (!read_hex4(v)) return std::unexpected(error_here("invalid escape"));
        if (v >= 0xDC00 && v <= 0xDFFF) return std::unexpected(error_here("lone trailing surrogate in hex escape"));
        if (v >= 0xD800 && v <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return std::unexpected(error_here("unexpected end of hex escape"));
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!read_hex4(low)) return std::unexpected(error_here("invalid escape"));
          if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, static_cast<char32_t>(v));
        break;
      }
      default: --pos_; return std::unexpected(error_here("invalid escape"));
    }
  }
}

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

Result<std::optional<std::string>> TextSource::object_key() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return std::optional<std::string>();
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return std::unexpected(error_here("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == '}') return std::unexpected(error_here("trailing comma"));
  }
  first_.back() = false;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing an object"));
  if (text_[pos_] != '"') return std::unexpected(error_here("key must be a string"));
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
  return true;
}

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

std::string TextSource::too_many_elements(std::size_t, std::string_view) { return error_here("trailing characters"); }

Result<Value> parse_value(std::string_view text) {
  TextSource src(text);
  Value v;
  if (auto r = detail::read_generic(src, v); !r) return std::unexpected(r.error());
  if (auto r = src.finish(); !r) return std::unexpected(r.error());
  return v;
}

}  // namespace json
