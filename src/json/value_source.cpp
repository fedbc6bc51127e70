/*
 * Walks an already built Value through the same kind of calls that TextSource offers for text.
 * pending_ points at the value to be read next, and frames_ holds an iterator for each open
 * container; object_key() and array_more() set pending_, and the reading methods clear it. Both
 * refer into the caller's tree, which must outlive the walk and stay unchanged.
 */
#include "json/json.hpp"

namespace json {

namespace {
std::string no_value() { return "internal: no value to read"; }
}  // namespace

Result<Kind> ValueSource::peek() {
  // Null once a value has been consumed and no further key or element has been requested.
  if (pending_ == nullptr) return std::unexpected(no_value());
  switch (pending_->type()) {
    case Value::value_t::null: return Kind::Null;
    case Value::value_t::boolean: return Kind::Bool;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return Kind::Number;
    case Value::value_t::string: return Kind::String;
    case Value::value_t::array: return Kind::Array;
    case Value::value_t::object: return Kind::Object;
    default: return std::unexpected(std::string("invalid type: binary value"));
  }
}

Result<void> ValueSource::null() {
  pending_ = nullptr;
  return {};
}

// Like the other typed reads, dereferences pending_ unchecked, so peek() must have reported the
// matching kind.
Result<bool> ValueSource::boolean() {
  const bool b = pending_->get<bool>();
  pending_ = nullptr;
  return b;
}

Result<Number> ValueSource::number() {
  Number n;
  if (pending_->is_number_unsigned()) {
    n.type = Number::Type::Unsigned;
    n.u = pending_->get<std::uint64_t>();
  } else if (pending_->is_number_integer()) {
    const auto i = pending_->get<std::int64_t>();
    // A signed 5 becomes Unsigned, just as the text "5" reads; only negative integers stay Signed.
    if (i >= 0) {
      n.type = Number::Type::Unsigned;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.type = Number::Type::Signed;
      n.i = i;
    }
  } else {
    n.type = Number::Type::Float;
    n.f = pending_->get<double>();
  }
  pending_ = nullptr;
  return n;
}

Result<std::string> ValueSource::string() {
  std::string s = pending_->get<std::string>();
  pending_ = nullptr;
  return s;
}

Result<void> ValueSource::object_begin() {
  frames_.push_back({pending_, pending_->begin()});
  pending_ = nullptr;
  return {};
}

Result<std::optional<std::string>> ValueSource::object_key() {
  Frame& f = frames_.back();
  if (f.next == f.container->end()) {
    frames_.pop_back();
    return std::optional<std::string>();
  }
  std::string key = f.next.key();
  // Replaces any value left unread, so an ignored member needs no skip() here.
  pending_ = &f.next.value();
  ++f.next;
  return std::optional<std::string>(std::move(key));
}

// begin() and end() work alike on arrays and objects, so one kind of frame serves both.
Result<void> ValueSource::array_begin() { return object_begin(); }

Result<bool> ValueSource::array_more() {
  Frame& f = frames_.back();
  if (f.next == f.container->end()) {
    frames_.pop_back();
    return false;
  }
  pending_ = &*f.next;
  ++f.next;
  return true;
}

Result<void> ValueSource::skip() {
  pending_ = nullptr;
  return {};
}

std::string ValueSource::too_many_elements(std::size_t fields, std::string_view record) {
  // Must run before array_more() reports the end and pops the frame. Three items for a two-field
  // record give "invalid length 3" with "2 elements" expected.
  const std::size_t size = frames_.empty() ? 0 : frames_.back().container->size();
  return fmt::format("invalid length {}, expected struct {} with {} elements", size, record, fields);
}

}  // namespace json
