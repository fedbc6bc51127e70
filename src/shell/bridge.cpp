// The page bridge's native half: the invoke key, the script put into the
// page, the page's messages and the scripts that deliver events.
#include <sodium.h>

#include "json/json.hpp"
#include "shell/shell_internal.hpp"

namespace shell {

namespace {

std::string json_string(std::string_view text) { return json::compact(json::Value(std::string(text))); }

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string new_invoke_key() {
  if (sodium_init() < 0) return {};  // no key: every call is dropped
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string bridge_script(std::string_view source, std::string_view invoke_key, std::string_view settings_json) {
  std::string script(source);
  replace_once(script, "__MORAVEND_INVOKE_KEY__", json_string(invoke_key));
  replace_once(script, "__MORAVEND_SETTINGS__", settings_json);
  return script;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text) {
  auto value = json::parse_value(json_text);
  if (!value || !value->is_object()) return std::nullopt;
  auto key = value->find("key");
  auto name = value->find("name");
  if (key == value->end() || !key->is_string() || name == value->end() || !name->is_string()) return std::nullopt;
  BridgeMessage m{key->get<std::string>(), name->get<std::string>(), json::Value::object()};
  if (auto args = value->find("args"); args != value->end()) m.args = std::move(*args);
  return m;
}

std::optional<std::string> emit_script(std::string_view event, std::string_view payload_json) {
  auto payload = json::parse_value(payload_json);
  if (!payload) return std::nullopt;
  // Only a page the program served hears it: any other page could define
  // window.__moravend itself. The check runs in the page that is showing when
  // the script arrives, whatever the view showed when it was sent, and the
  // page's own script cannot change what window.location answers.
  return "window.location.origin===" + json_string(kLocalOrigin) + "&&window.__moravend&&window.__moravend.__emit(" +
         json_string(event) + "," + json::compact(*payload) + ")";
}

}  // namespace shell
