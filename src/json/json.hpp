// The strict JSON layer: one reader for fixed-shape records with two sources
// (a parsed value and raw text), a bounded parser for generic values, and the
// writers. Generic values are nlohmann::json, whose objects keep their keys in
// ascending byte order; records are written through nlohmann::ordered_json so
// that members keep their declaration order.
//
// Records describe themselves with a field table (see Record<> below). The
// reader accepts a record as an object (keys in any order, unknown keys skipped,
// required keys checked after the last member) or as an array of its field
// values in declaration order. Errors name the kind of fault, the field and the
// record, and, when reading text, the line and column.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace json {

using Value = nlohmann::json;            // generic value, keys sorted
using Ordered = nlohmann::ordered_json;  // written record, keys in declaration order

template <class T>
using Result = std::expected<T, std::string>;

// Deepest nesting of arrays and objects that any reader accepts.
inline constexpr int kMaxDepth = 128;

// Parses one JSON document (white space around it allowed, nothing else after
// it). Strings must be valid UTF-8; nesting is capped at kMaxDepth; of repeated
// keys the last one counts. Errors carry line and column.
Result<Value> parse_value(std::string_view text);

// Writers. Strings escape only the quote, the backslash and control
// characters; every other character stays UTF-8. Invalid UTF-8 is replaced.
// Pretty output indents by two spaces, writes ": " and has no final line break.
std::string compact(const Ordered& v);
std::string compact(const Value& v);
std::string pretty(const Ordered& v);
std::string pretty(const Value& v);

// A deep copy of a generic value in declaration-order form, for embedding a
// service reply inside a written record.
Ordered to_ordered(const Value& v);

// ---------------------------------------------------------------------------
// Sources. Both offer the same operations over "the next value to read"; the
// record reader is written once against them.

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Type { Unsigned, Signed, Float } type = Type::Unsigned;
  std::uint64_t u = 0;  // Type::Unsigned
  std::int64_t i = 0;   // Type::Signed (always negative)
  double f = 0;         // Type::Float
};

// Reads a JSON document token by token, keeping document order, so that repeated
// keys can be detected and errors can carry positions.
class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  static constexpr bool kDetectsDuplicates = true;

  Result<Kind> peek();
  Result<void> null();
  Result<bool> boolean();
  Result<Number> number();
  Result<std::string> string();
  Result<void> object_begin();
  // The next member's key (its colon consumed), or none at the closing brace.
  Result<std::optional<std::string>> object_key();
  Result<void> array_begin();
  // True when another element follows (its comma consumed); false at the
  // closing bracket, which is consumed.
  Result<bool> array_more();
  Result<void> skip();
  // Only white space may follow the document.
  Result<void> finish();

  // An array holds more elements than the record has fields.
  std::string too_many_elements(std::size_t fields, std::string_view record);
  // Appends " at line L column C" of the value about to be read.
  std::string at(std::string message);
  // Where the value about to be read starts, kept cheaply so that its line and
  // column are counted only when an error names them (where()).
  std::size_t mark();
  std::string where(std::size_t mark) const { return position_text(mark); }
  // The same for the key that object_key() returned last.
  std::string at_last_key(std::string message);

 private:
  void skip_ws();
  std::string error_here(std::string_view message);
  Result<void> enter();
  Result<void> expect_literal(std::string_view word);

  std::string position_text(std::size_t pos) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t key_pos_ = 0;
  int depth_ = 0;
  std::vector<bool> first_;  // per open container: no member read yet
};

// Walks a parsed value the same way. Object members come in ascending key order.
class ValueSource {
 public:
  explicit ValueSource(const Value& v) : pending_(&v) {}
  static constexpr bool kDetectsDuplicates = false;

  Result<Kind> peek();
  Result<void> null();
  Result<bool> boolean();
  Result<Number> number();
  Result<std::string> string();
  Result<void> object_begin();
  Result<std::optional<std::string>> object_key();
  Result<void> array_begin();
  Result<bool> array_more();
  Result<void> skip();
  Result<void> finish() { return {}; }

  std::string too_many_elements(std::size_t fields, std::string_view record);
  std::string at(std::string message) { return message; }
  std::size_t mark() { return 0; }
  std::string where(std::size_t) const { return {}; }
  std::string at_last_key(std::string message) { return message; }

 private:
  struct Frame {
    const Value* container;
    Value::const_iterator next;
  };
  const Value* pending_;
  std::vector<Frame> frames_;
};

// Describes a value that had the wrong type, as `string "x"`, `integer 5`, ...
std::string describe_number(const Number& n);

// ---------------------------------------------------------------------------
// Field tables.

enum FieldFlags : unsigned {
  kOptionalField = 0,
  kRequired = 1,       // a missing key (or an array too short to reach it) fails
  kOmitNone = 2,       // an empty optional is left out when writing (else null)
  kArrayRequired = 4,  // optional by name, but the positional form must reach it
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  unsigned flags;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned flags = kOptionalField) {
  return {key, member, flags};
}

// Specialise for each record:
//   template <> struct json::Record<Session> {
//     static constexpr std::string_view name = "Session";
//     static constexpr auto fields = std::tuple{json::field("token", &Session::token, json::kRequired), ...};
//   };
// Fields that are not required take the value of the record's default member
// initialiser when their key is absent.
template <class R>
struct Record;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

namespace detail {

// What a field of type T expects, for error texts.
template <class T>
std::string expected_text() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
  else if constexpr (is_optional<T>::value)
    return expected_text<typename T::value_type>() + " or null";
  else if constexpr (is_vector<T>::value)
    return "a sequence";
  else if constexpr (std::is_same_v<T, Value>)
    return "any value";
  else
    return fmt::format("struct {}", Record<T>::name);
}

// Where a fault lies: " (field `key` of struct Name)".
inline std::string in_field(std::string_view key, std::string_view record) {
  if (key.empty()) return {};
  return fmt::format(" (field `{}` of struct {})", key, record);
}

// Reads the value the source stands at, only to describe it in a type error.
template <class Src>
Result<std::string> describe_found(Src& src, Kind kind) {
  switch (kind) {
    case Kind::Null:
      if (auto r = src.null(); !r) return std::unexpected(r.error());
      return std::string("null");
    case Kind::Bool: {
      auto b = src.boolean();
      if (!b) return std::unexpected(b.error());
      return fmt::format("boolean `{}`", *b ? "true" : "false");
    }
    case Kind::Number: {
      auto n = src.number();
      if (!n) return std::unexpected(n.error());
      return describe_number(*n);
    }
    case Kind::String: {
      auto s = src.string();
      if (!s) return std::unexpected(s.error());
      return fmt::format("string {}", Value(*s).dump(-1, ' ', false, Value::error_handler_t::replace));
    }
    case Kind::Array:
      if (auto r = src.skip(); !r) return std::unexpected(r.error());
      return std::string("sequence");
    case Kind::Object:
      if (auto r = src.skip(); !r) return std::unexpected(r.error());
      return std::string("map");
  }
  return std::string("value");
}

template <class Src>
std::string type_error(Src&, std::string_view found, std::string_view expected, std::string_view key,
                       std::string_view record) {
  return fmt::format("invalid type: {}, expected {}{}", found, expected, in_field(key, record));
}

template <class T, class Src>
Result<void> read_into(Src& src, T& out, std::string_view key, std::string_view record);

template <class Int, class Src>
Result<void> read_integer(Src& src, Int& out, std::string_view key, std::string_view record) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  const auto mark = src.mark();
  if (*kind != Kind::Number) {
    auto found = describe_found(src, *kind);
    if (!found) return std::unexpected(found.error());
    return std::unexpected(type_error(src, *found, expected_text<Int>(), key, record) + src.where(mark));
  }
  auto n = src.number();
  if (!n) return std::unexpected(n.error());
  using L = std::numeric_limits<Int>;
  const auto invalid_value = [&] {
    return std::unexpected(fmt::format("invalid value: {}, expected {}{}", describe_number(*n), expected_text<Int>(),
                                       in_field(key, record)) +
                           src.where(mark));
  };
  switch (n->type) {
    case Number::Type::Float:
      return std::unexpected(type_error(src, describe_number(*n), expected_text<Int>(), key, record) + src.where(mark));
    case Number::Type::Unsigned:
      if (n->u > static_cast<std::uint64_t>(L::max())) return invalid_value();
      out = static_cast<Int>(n->u);
      return {};
    case Number::Type::Signed:
      if constexpr (std::is_signed_v<Int>) {
        if (n->i < static_cast<std::int64_t>(L::min())) return invalid_value();
        out = static_cast<Int>(n->i);
        return {};
      } else {
        return invalid_value();
      }
  }
  return {};
}

template <class R, class Src>
Result<R> read_record(Src& src, std::string_view outer_key, std::string_view outer_record);

template <class Src>
Result<void> read_generic(Src& src, Value& out);

template <class T, class Src>
Result<void> read_into(Src& src, T& out, std::string_view key, std::string_view record) {
  if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t> ||
                std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
    return read_integer(src, out, key, record);
  } else if constexpr (is_optional<T>::value) {
    auto kind = src.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Null) {
      if (auto r = src.null(); !r) return r;
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto r = read_into(src, inner, key, record); !r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (is_record<T>::value) {
    auto r = read_record<T>(src, key, record);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    return read_generic(src, out);
  } else {
    auto kind = src.peek();
    if (!kind) return std::unexpected(kind.error());
    const auto mark = src.mark();
    const auto mismatch = [&]() -> Result<void> {
      auto found = describe_found(src, *kind);
      if (!found) return std::unexpected(found.error());
      return std::unexpected(type_error(src, *found, expected_text<T>(), key, record) + src.where(mark));
    };
    if constexpr (std::is_same_v<T, std::string>) {
      if (*kind != Kind::String) return mismatch();
      auto s = src.string();
      if (!s) return std::unexpected(s.error());
      out = std::move(*s);
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (*kind != Kind::Bool) return mismatch();
      auto b = src.boolean();
      if (!b) return std::unexpected(b.error());
      out = *b;
      return {};
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      if (*kind != Kind::Number) return mismatch();
      auto n = src.number();
      if (!n) return std::unexpected(n.error());
      switch (n->type) {
        case Number::Type::Unsigned: out = static_cast<T>(n->u); break;
        case Number::Type::Signed: out = static_cast<T>(n->i); break;
        case Number::Type::Float: out = static_cast<T>(n->f); break;
      }
      return {};
    } else if constexpr (is_vector<T>::value) {
      if (*kind != Kind::Array) return mismatch();
      if (auto r = src.array_begin(); !r) return r;
      out.clear();
      for (;;) {
        auto more = src.array_more();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        typename T::value_type element{};
        if (auto r = read_into(src, element, key, record); !r) return r;
        out.push_back(std::move(element));
      }
      return {};
    } else {
      static_assert(sizeof(T) == 0, "field type without a reader");
    }
  }
}

// Builds a generic value from any source (used for fields that hold any JSON).
template <class Src>
Result<void> read_generic(Src& src, Value& out) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null: out = nullptr; return src.null();
    case Kind::Bool: {
      auto b = src.boolean();
      if (!b) return std::unexpected(b.error());
      out = *b;
      return {};
    }
    case Kind::Number: {
      auto n = src.number();
      if (!n) return std::unexpected(n.error());
      if (n->type == Number::Type::Unsigned)
        out = n->u;
      else if (n->type == Number::Type::Signed)
        out = n->i;
      else
        out = n->f;
      return {};
    }
    case Kind::String: {
      auto s = src.string();
      if (!s) return std::unexpected(s.error());
      out = std::move(*s);
      return {};
    }
    case Kind::Array: {
      if (auto r = src.array_begin(); !r) return r;
      out = Value::array();
      for (;;) {
        auto more = src.array_more();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        Value element;
        if (auto r = read_generic(src, element); !r) return r;
        out.push_back(std::move(element));
      }
    }
    case Kind::Object: {
      if (auto r = src.object_begin(); !r) return r;
      out = Value::object();
      for (;;) {
        auto key = src.object_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        Value member;
        if (auto r = read_generic(src, member); !r) return r;
        out[**key] = std::move(member);
      }
    }
  }
  return {};
}

template <class R, class Src>
Result<R> read_record(Src& src, std::string_view outer_key, std::string_view outer_record) {
  constexpr auto& fields = Record<R>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  const std::string_view name = Record<R>::name;
  R record{};

  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  const auto mark = src.mark();

  if (*kind == Kind::Object) {
    if (auto r = src.object_begin(); !r) return std::unexpected(r.error());
    std::array<bool, n> seen{};
    for (;;) {
      auto key = src.object_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      bool matched = false;
      Result<void> outcome;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
           if (matched) return;
           const auto& f = std::get<I>(fields);
           if (f.key != **key) return;
           matched = true;
           if (Src::kDetectsDuplicates && seen[I]) {
             outcome = std::unexpected(src.at_last_key(fmt::format("duplicate field `{}` in struct {}", f.key, name)));
             return;
           }
           seen[I] = true;
           outcome = read_into(src, record.*(f.member), f.key, name);
         }()),
         ...);
      }
      (std::make_index_sequence<n>{});
      if (!matched) outcome = src.skip();
      if (!outcome) return std::unexpected(outcome.error());
    }
    std::optional<std::string> missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         const auto& f = std::get<I>(fields);
         if (!missing && (f.flags & kRequired) && !seen[I]) missing = std::string(f.key);
       }()),
       ...);
    }
    (std::make_index_sequence<n>{});
    if (missing) {
      return std::unexpected(fmt::format("missing field `{}` in struct {}", *missing, name) + src.at(""));
    }
    return record;
  }

  if (*kind == Kind::Array) {
    if (auto r = src.array_begin(); !r) return std::unexpected(r.error());
    bool ended = false;
    std::optional<std::size_t> short_at;
    Result<void> outcome;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if (!outcome || short_at) return;
         const auto& f = std::get<I>(fields);
         if (!ended) {
           auto more = src.array_more();
           if (!more) {
             outcome = std::unexpected(more.error());
             return;
           }
           if (*more) {
             outcome = read_into(src, record.*(f.member), f.key, name);
             return;
           }
           ended = true;
         }
         if (f.flags & (kRequired | kArrayRequired)) short_at = I;
       }()),
       ...);
    }
    (std::make_index_sequence<n>{});
    if (!outcome) return std::unexpected(outcome.error());
    if (short_at) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", *short_at, name, n) +
                             src.at(""));
    }
    if (!ended) {
      auto more = src.array_more();
      if (!more) return std::unexpected(more.error());
      if (*more) return std::unexpected(src.too_many_elements(n, name));
    }
    return record;
  }

  auto found = describe_found(src, *kind);
  if (!found) return std::unexpected(found.error());
  return std::unexpected(
      fmt::format("invalid type: {}, expected struct {}{}", *found, name, in_field(outer_key, outer_record)) +
      src.where(mark));
}

// Writing one field's value.
template <class T>
Ordered write_value(const T& v);

template <class R>
Ordered write_record(const R& r) {
  Ordered out = Ordered::object();
  std::apply(
      [&](const auto&... f) {
        (([&] {
           const auto& member = r.*(f.member);
           using M = std::remove_cvref_t<decltype(member)>;
           if constexpr (is_optional<M>::value) {
             if (!member.has_value()) {
               if (!(f.flags & kOmitNone)) out[std::string(f.key)] = nullptr;
               return;
             }
           }
           out[std::string(f.key)] = write_value(member);
         }()),
         ...);
      },
      Record<R>::fields);
  return out;
}

template <class T>
Ordered write_value(const T& v) {
  if constexpr (is_optional<T>::value) {
    return v ? write_value(*v) : Ordered(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Ordered a = Ordered::array();
    for (const auto& e : v) a.push_back(write_value(e));
    return a;
  } else if constexpr (is_record<T>::value) {
    return write_record(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return to_ordered(v);
  } else if constexpr (std::is_same_v<T, std::pair<std::string, std::string>>) {
    return Ordered::array({v.first, v.second});
  } else {
    return Ordered(v);
  }
}

}  // namespace detail

// Reads a record from a parsed value.
template <class R>
Result<R> from_value(const Value& v) {
  ValueSource src(v);
  return detail::read_record<R>(src, {}, {});
}

// Reads a record from text: white space may surround it, nothing else may follow.
template <class R>
Result<R> from_text(std::string_view text) {
  TextSource src(text);
  auto r = detail::read_record<R>(src, {}, {});
  if (!r) return r;
  if (auto end = src.finish(); !end) return std::unexpected(end.error());
  return r;
}

// Reads a list of records from a parsed value (a JSON array).
template <class R>
Result<std::vector<R>> list_from_value(const Value& v) {
  ValueSource src(v);
  std::vector<R> out;
  if (auto r = detail::read_into(src, out, {}, {}); !r) return std::unexpected(r.error());
  return out;
}

// The record as an ordered object, members in declaration order.
template <class R>
Ordered to_json(const R& r) {
  return detail::write_record(r);
}

// A list of (name, reason) pairs as an array of two-element arrays.
Ordered failure_list(const std::vector<std::pair<std::string, std::string>>& failed);

}  // namespace json
