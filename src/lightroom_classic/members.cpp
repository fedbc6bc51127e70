// Reading members of the service's JSON (selections, deliveries), where any
// member may be missing or of an unexpected type.
#include "lightroom_classic/lightroom_classic_internal.hpp"

namespace lightroom_classic {

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

const json::Value* list_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

}  // namespace lightroom_classic
