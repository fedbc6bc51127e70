// The subcommands. Each checks its options in its fixed order, calls one or
// two operations and prints one result; a stop carries the exit code after
// its message was written. Private to src/cli.
#pragma once

#include "cli/frame.hpp"

namespace cli {

Step<void> login(Context& ctx);
Step<void> compress_upload(Context& ctx);
Step<void> import_selection(Context& ctx);
Step<void> deliver(Context& ctx);
Step<void> terms(Context& ctx);
Step<void> publish_status(Context& ctx);
Step<void> request_publish(Context& ctx);
Step<void> export_approved(Context& ctx);
Step<void> projects(Context& ctx);

}  // namespace cli
