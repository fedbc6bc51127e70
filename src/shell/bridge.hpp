// The page bridge's native half, the parts that need no window: the invoke
// key, the script injected into the page, the answer envelopes and the script
// that delivers an event. The window code (bridge_gtk.cpp) wires them to WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// 32 random bytes as hex, fresh for every process; only the injected script
// learns it, so a call without it comes from something else.
std::string new_invoke_key();

// The bridge script with its invoke key and the page's settings (a JSON object
// text) put in.
std::string bridge_script(std::string_view source, std::string_view invoke_key, std::string_view settings_json);

// The answers the script turns into a resolved value or a rejection:
// {"ok":true,"value":…} with the result's JSON text, {"ok":false,"error":"…"}.
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view text);

// One message from the page: {key, name, args}. None when it is not such an
// object (key and name texts); args is the JSON text of the arguments, "{}"
// when absent.
struct BridgeMessage {
  std::string key;
  std::string name;
  std::string args_json;
};
std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text);

// The script that hands one event to the page's listeners, in a page of the
// program's own origin and nowhere else. The payload is read and written
// again by the JSON writer, so no text of it is pasted into the script; none
// when it is not JSON.
std::optional<std::string> emit_script(std::string_view event, std::string_view payload_json);

}  // namespace shell
