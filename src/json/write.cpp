#include "json/json.hpp"

namespace json {

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Type::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Type::Float: return fmt::format("floating point `{}`", Value(n.f).dump());
  }
  return "number";
}

std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, Ordered::error_handler_t::replace); }
std::string compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string pretty(const Ordered& v) { return v.dump(2, ' ', false, Ordered::error_handler_t::replace); }
std::string pretty(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }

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
    case Value::value_t::number_unsigned: return Ordered(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return Ordered(v.get<std::int64_t>());
    case Value::value_t::number_float: return Ordered(v.get<double>());
    default: return Ordered(nullptr);
  }
}

Ordered failure_list(const std::vector<std::pair<std::string, std::string>>& failed) {
  Ordered a = Ordered::array();
  for (const auto& [name, reason] : failed) a.push_back(Ordered::array({name, reason}));
  return a;
}

}  // namespace json
