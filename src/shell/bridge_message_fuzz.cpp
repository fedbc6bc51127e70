// Every message a page posts reaches the bridge's parser, and the page may be
// anybody's. The parsed message then goes through admission as the window
// does it, and its arguments are read as the opener reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/shell_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::PermissionTable table = *shell::permission_table();
  auto message = shell::parse_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  for (std::string_view origin : {"moravend://app/index.html", "https://example.org/"}) {
    auto admission = shell::admit(table, "key", {message->key, message->name, "main", "main", origin});
    if (admission.verdict != shell::Admission::Verdict::dropped && message->key != "key") std::abort();
    if (admission.verdict == shell::Admission::Verdict::shell_command && origin.starts_with("https:")) std::abort();
    if (admission.verdict == shell::Admission::Verdict::own_command && origin.starts_with("https:")) std::abort();
  }
  const json::Value& args = message->args;
  auto scope = table.global_scopes.find("opener");
  if (scope != table.global_scopes.end() && args.is_object()) {
    if (auto url = args.find("url"); url != args.end() && url->is_string())
      (void)shell::url_in_scope(scope->second, url->get_ref<const std::string&>());
  }
  return 0;
}
