// The subcommands. Each checks its options in its fixed order, calls one or
// two operations and prints one result; a stop carries the exit code after
// its message was written. Private to src/cli.
#pragma once

#include "cli/frame.hpp"

namespace cli {

Step<void> login(Context& ctx);
Step<void> compress_upload(Context& ctx);
Step<void> import_selection(Context& ctx);
Step<void> lightroom_classic(Context& ctx);
Step<void> deliver(Context& ctx);
Step<void> terms(Context& ctx);
Step<void> publish_status(Context& ctx);
Step<void> request_publish(Context& ctx);
Step<void> export_approved(Context& ctx);
Step<void> projects(Context& ctx);

// The `manifest` file as UTF-8 text, or a stop after "manifest読込失敗: {}".
Step<std::string> read_manifest_text(Context& ctx, const std::string& path);
// Write "error: manifest読込失敗: {}" / "error: manifest解析失敗: {}"; exit 1.
Stop exit_on_manifest_read_error(Context& ctx, std::string_view why);
Stop exit_on_manifest_parse_error(Context& ctx, std::string_view why);

}  // namespace cli
