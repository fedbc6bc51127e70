#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "json/json_internal.hpp"
#include "text/text.hpp"

namespace json::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(const char* p, const char* end, std::uint32_t& v) {
  if (end - p < 4) return false;
  v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_digit(p[k]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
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
  for (; i < num.size() && is_digit(num[i]); ++i) {
    ++int_digits;
    ++position;
    if (!found && num[i] != '0') {
      found = true;
      first_nonzero = position;
    }
  }
  long long frac = 0;
  if (i < num.size() && num[i] == '.') {
    for (++i; i < num.size() && is_digit(num[i]); ++i) {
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

constexpr int kMantissaDigits = 19;  // any 19 digits fit 64 bits
constexpr long long kExponentCap = 1'000'000;

// A mantissa within 2^53 scaled by a power of ten that a double holds exactly
// (up to 10^22): one multiplication or division then rounds correctly, giving
// the very double a full conversion gives. False when that is not the case.
bool exact_double(std::uint64_t mantissa, long long scale, bool negative, double& out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr long long kMaxScale = 22;
  if (mantissa > std::uint64_t{1} << 53 || scale < -kMaxScale || scale > kMaxScale) return false;
  const double m = static_cast<double>(mantissa);
  const double d = scale < 0 ? m / kPowers[-scale] : m * kPowers[scale];
  out = negative ? -d : d;
  return true;
}

// The number from its whole text: an unsigned integer of twenty digits that
// still fits 64 bits, else a double; beyond range fails, below range is zero.
NumberFault convert_fully(std::string_view text, bool is_float, Number& n) {
  const char* first = text.data();
  const char* last = first + text.size();
  const bool negative = text.front() == '-';
  if (!is_float && !negative) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec == std::errc() && p == last) {
      n.type = Number::Type::Unsigned;
      n.u = v;
      return NumberFault::kNone;
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(text) > 0) return NumberFault::kOutOfRange;
    d = negative ? -0.0 : 0.0;  // underflow reads as zero
  } else if (ec != std::errc() || p != last) {
    return NumberFault::kInvalid;
  }
  n.type = Number::Type::Float;
  n.f = d;
  return NumberFault::kNone;
}

// Eight bytes at a time: flags, in the high bit of each byte, the quote, the
// backslash, control characters and bytes from 0x80 up. Each term can flag a
// byte wrongly only above one it flags rightly, so the lowest flag is exact.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t zero_bytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

std::uint64_t run_stops(std::uint64_t x) {
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
  return zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) | below_space | (x & kHighs);
}

bool is_plain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
}

// Past the run of printable ASCII other than the quote and the backslash.
const char* skip_plain(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t x = 0;
      std::memcpy(&x, p, sizeof x);
      if (const std::uint64_t stops = run_stops(x)) return p + std::countr_zero(stops) / 8;
      p += 8;
    }
  }
  while (p < end && is_plain(*p)) ++p;
  return p;
}

// One escape, p just past its backslash.
StringScan read_escape(const char* p, const char* end, std::string& out) {
  if (p == end) return {p, StringFault::kEof};
  switch (*p++) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      std::uint32_t v = 0;
      if (!read_hex4(p, end, v)) return {p, StringFault::kBadEscape};
      p += 4;
      if (v >= 0xDC00 && v <= 0xDFFF) return {p, StringFault::kLoneTrailing};
      if (v >= 0xD800 && v <= 0xDBFF) {
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return {p, StringFault::kEndOfHexEscape};
        p += 2;
        std::uint32_t low = 0;
        if (!read_hex4(p, end, low)) return {p, StringFault::kBadEscape};
        p += 4;
        if (low < 0xDC00 || low > 0xDFFF) return {p, StringFault::kLoneLeading};
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
      }
      text::append_utf8(out, static_cast<char32_t>(v));
      break;
    }
    default: return {p - 1, StringFault::kBadEscape};
  }
  return {p, StringFault::kNone};
}

}  // namespace

NumberRead read_number(const char* p, const char* end) {
  const char* const start = p;
  NumberRead r;
  const auto broken = [&](const char* at) {
    r.stop = at;
    r.fault = NumberFault::kSyntax;
    return r;
  };
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end || !is_digit(*p)) return broken(p);
  // The digits as one integer while they fit, and the power of ten that scales it.
  std::uint64_t mantissa = 0;
  int digits = 0;
  long long scale = 0;
  const auto take = [&](char c) {
    if (++digits <= kMantissaDigits) mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
  };
  if (*p == '0') {
    take(*p++);
    if (p < end && is_digit(*p)) return broken(p);
  } else {
    for (; p < end && is_digit(*p); ++p) take(*p);
  }
  bool is_float = false;
  if (p < end && *p == '.') {
    is_float = true;
    ++p;
    if (p == end || !is_digit(*p)) return broken(p);
    for (; p < end && is_digit(*p); ++p, --scale) take(*p);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    const bool down = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return broken(p);
    long long exponent = 0;
    for (; p < end && is_digit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), kExponentCap);
    scale += down ? -exponent : exponent;
  }
  r.stop = p;
  const bool whole = digits <= kMantissaDigits;  // the mantissa holds every digit
  if (whole && !is_float) {
    if (!negative || mantissa == 0) {  // "-0" is the integer 0
      r.value.type = Number::Type::Unsigned;
      r.value.u = mantissa;
      return r;
    }
    if (mantissa <= std::uint64_t{1} << 63) {
      r.value.type = Number::Type::Signed;
      r.value.i = static_cast<std::int64_t>(0 - mantissa);
      return r;
    }
  }
  if (whole && is_float && exact_double(mantissa, scale, negative, r.value.f)) {
    r.value.type = Number::Type::Float;
    return r;
  }
  r.fault = convert_fully(std::string_view(start, p), is_float, r.value);
  return r;
}

StringScan read_string_body(const char* p, const char* end, std::string& out) {
  const char* run = p;
  for (;;) {
    p = skip_plain(p, end);
    if (p == end) return {p, StringFault::kEof};
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t n = text::multibyte_run_length(std::string_view(p, static_cast<std::size_t>(end - p)));
      if (n == 0) return {p, StringFault::kBadUtf8};
      p += n;
      continue;
    }
    out.append(run, p);
    if (c == '"') return {p + 1, StringFault::kNone};
    if (c != '\\') return {p, StringFault::kControl};
    const StringScan escape = read_escape(p + 1, end, out);
    if (escape.fault != StringFault::kNone) return escape;
    p = run = escape.stop;
  }
}

std::string_view string_fault_text(StringFault fault) {
  switch (fault) {
    case StringFault::kNone: break;
    case StringFault::kEof: return "EOF while parsing a string";
    case StringFault::kControl: return "control character (\\u0000-\\u001F) found while parsing a string";
    case StringFault::kBadUtf8: return "invalid UTF-8 in string";
    case StringFault::kBadEscape: return "invalid escape";
    case StringFault::kLoneTrailing: return "lone trailing surrogate in hex escape";
    case StringFault::kEndOfHexEscape: return "unexpected end of hex escape";
    case StringFault::kLoneLeading: return "lone leading surrogate in hex escape";
  }
  return {};
}

}  // namespace json::detail
