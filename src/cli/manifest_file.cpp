// The `manifest` option of `import` and `lightroom-classic`: a selection the
// photographer saved as a file, read instead of fetching it from the service.
#include <fmt/format.h>

#include "cli/commands.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace cli {

Step<std::string> read_manifest_text(Context& ctx, const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(exit_on_manifest_read_error(ctx, platform::error_text(bytes.error())));
  if (!text::is_valid_utf8(*bytes)) {
    return std::unexpected(exit_on_manifest_read_error(ctx, "stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

Stop exit_on_manifest_read_error(Context& ctx, std::string_view why) {
  return fail(ctx, fmt::format("manifest読込失敗: {}", why));
}

Stop exit_on_manifest_parse_error(Context& ctx, std::string_view why) {
  return fail(ctx, fmt::format("manifest解析失敗: {}", why));
}

}  // namespace cli
