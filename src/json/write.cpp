/*
 * Turns JSON values into text by walking them recursively and appending to a single output string,
 * so nested values need no strings of their own to be joined later. Compact and pretty output
 * share this walk and differ only in the indent passed in. Numbers and strings have their own
 * writers, which fix the float notation and the escaping. Beside the writer stand a conversion
 * from one JSON type to the other, and small helpers that put numbers and failure lists into
 * reportable form.
 */
#include <charconv>
#include <cmath>
#include <system_error>

#include "json/json.hpp"
#include "text/text.hpp"

namespace json {

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Type::Signed: return fmt::format("integer `{}`", n.i);
    // Goes through the library's own dump, so a whole value keeps its fraction: 2.0 reads `2.0`,
    // not `2`.
    case Number::Type::Float: return fmt::format("floating point `{}`", Value(n.f).dump());
  }
  return "number";
}

namespace {

// A fractional number in the shortest decimal form that reads back to the same
// double: positional up to sixteen integer digits and down to 0.0000d, with
// ".0" on a whole value; otherwise d.ddde-N without a "+" or leading zeros.
void append_double(std::string& out, double d) {
  // JSON has no token for infinity or NaN, so both become null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that round-trip. Scientific
  // form puts the digits and the exponent at fixed places, so the layout can be chosen below.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  // Drops the point to leave bare digits: 1.2345e+03 gives "12345" with exponent 3.
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars rejects a leading "+", which to_chars writes for exponents of zero and up.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // Whole value: 1500 has digits "15" and point 4, so two zeros are added, giving 1500.0. Zero has
  // digit "0" and point 1, giving 0.0.
  if (n <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    // The point falls inside the digits: "12345" with point 4 becomes 1234.5.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    // 0.00015 is 1.5e-04, so point is -3 and three zeros go before "15".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    // A single digit takes no point: 1e16, not 1.e16.
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
}

template <class J>
void append_string(std::string& out, const std::string& s) {
  if (!text::is_valid_utf8(s)) {
    // Broken text is rare; the library's replacement rules handle it.
    out += J(s).dump(-1, ' ', false, J::error_handler_t::replace);
    return;
  }
  out += '"';
  // Start of the stretch not yet copied; plain characters are appended in whole runs rather than
  // one by one.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // As a signed char, bytes of multi-byte UTF-8 would be negative and be taken for control
    // characters.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: out += fmt::format("\\u{:04x}", c); break;
    }
  }
  out.append(s, run);
  out += '"';
}

// indent < 0: compact; else pretty with that many spaces per level.
template <class J>
void append_value(std::string& out, const J& v, int indent, int level) {
  // Call only with indent >= 0; a negative product would turn into a huge count in the cast.
  const auto newline = [&](int at) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * at), ' ');
  };
  switch (v.type()) {
    case J::value_t::object: {
      // Empty containers stay on one line in pretty output too.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(level + 1);
        append_string<J>(out, it.key());
        out += indent >= 0 ? ": " : ":";
        append_value(out, it.value(), indent, level + 1);
      }
      // The closing brace lines up with the line that opened the object, one level out from its
      // members.
      if (indent >= 0) newline(level);
      out += '}';
      return;
    }
    case J::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(level + 1);
        append_value(out, e, indent, level + 1);
      }
      if (indent >= 0) newline(level);
      out += ']';
      return;
    }
    // Takes the string by reference, so long texts are not copied before being escaped.
    case J::value_t::string: append_string<J>(out, v.template get_ref<const std::string&>()); return;
    case J::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case J::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); return;
    case J::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); return;
    case J::value_t::number_float: append_double(out, v.template get<double>()); return;
    // Null itself, and types with no JSON text such as binary.
    default: out += "null"; return;
  }
}

template <class J>
std::string write_text(const J& v, int indent) {
  std::string out;
  append_value(out, v, indent, 0);
  return out;
}

}  // namespace

std::string compact(const Ordered& v) { return write_text(v, -1); }
std::string compact(const Value& v) { return write_text(v, -1); }
std::string pretty(const Ordered& v) { return write_text(v, 2); }
std::string pretty(const Value& v) { return write_text(v, 2); }

// Rebuilds the whole tree, one recursive call per element. Keys are added in the order the source
// iterates them, so an order the source did not keep is not restored.
Ordered to_ordered(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: {
      Ordered o = Ordered::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_ordered(it.value());
      return o;
    }
    case Value::value_t::array: {
      Ordered a = Ordered::array();
      for (const auto& e : v) a.push_back(to_ordered(e));
      return a;
    }
    case Value::value_t::string: return Ordered(v.get<std::string>());
    case Value::value_t::boolean: return Ordered(v.get<bool>());
    // Unsigned and signed stay apart, so integers above the signed 64-bit maximum keep their
    // value.
    case Value::value_t::number_unsigned: return Ordered(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return Ordered(v.get<std::int64_t>());
    case Value::value_t::number_float: return Ordered(v.get<double>());
    default: return Ordered(nullptr);
  }
}

Ordered failure_list(const std::vector<std::pair<std::string, std::string>>& failed) {
  Ordered a = Ordered::array();
  // The explicit array spares the library from guessing between array and object for a braced
  // list; each failure becomes ["name","reason"].
  for (const auto& [name, reason] : failed) a.push_back(Ordered::array({name, reason}));
  return a;
}

}  // namespace json
