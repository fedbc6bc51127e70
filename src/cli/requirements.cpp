// The checks a subcommand makes before its service calls: the stored session
// must belong to this run's API base, and required options must be present.
#include <fmt/format.h>

#include "api/api.hpp"
#include "cli/frame.hpp"
#include "platform/platform.hpp"

namespace cli {

std::optional<std::string> Context::option(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

bool Context::has(std::string_view name) const { return options.find(name) != options.end(); }

Step<records::Session> require_session(Context& ctx) {
  std::optional<records::Session> session = api::load_session();
  if (!session) {
    ctx.console.err_line("error: 先に `moravend-cli login --email … --password …` を実行してください");
    return std::unexpected(Stop{kExitFailed});
  }
  // A token issued by one service must never be sent to another.
  if (api::trim_base(session->api_base) != api::trim_base(ctx.api_base)) {
    ctx.console.err_line(fmt::format("error: 保存済みセッションのAPI({})が指定({})と異なります。login し直してください",
                                     session->api_base, ctx.api_base));
    return std::unexpected(Stop{kExitFailed});
  }
  return *std::move(session);
}

Step<std::string> require_option(Context& ctx, std::string_view name) {
  if (auto value = ctx.option(name)) return *std::move(value);
  ctx.console.err_line(fmt::format("error: --{} は必須です", name));
  return std::unexpected(Stop{kExitUsage});
}

Step<std::optional<std::string>> path_option(Context& ctx, std::string_view name) {
  auto value = ctx.option(name);
  if (value && !platform::is_path_text(*value)) {
    ctx.console.err_line(fmt::format("error: --{}: {}", name, platform::nul_in_path_text()));
    return std::unexpected(Stop{kExitUsage});
  }
  return value;
}

Step<std::string> require_path_option(Context& ctx, std::string_view name) {
  auto value = require_option(ctx, name);
  if (!value) return value;
  auto checked = path_option(ctx, name);
  if (!checked) return std::unexpected(checked.error());
  return value;
}

Stop fail(Context& ctx, std::string_view text) {
  ctx.console.err_line(fmt::format("error: {}", text));
  return Stop{kExitFailed};
}

}  // namespace cli
