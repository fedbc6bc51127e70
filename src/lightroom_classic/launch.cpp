// Whether Classic runs, and making it look at the plug-in folder: a running
// Classic gets the URL, a closed one is started (its plug-in then looks at the
// folder on its own a few seconds later).
#include <fmt/format.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"

namespace lightroom_classic {

bool is_running(Host& host) { return host.classic_running(); }

Result<void> open_url(Host& host, const std::string& url) {
  const auto cannot_open = [](const std::string& why) {
    return std::unexpected(fmt::format("Adobe Lightroom Classic を開けません: {}", why));
  };
  if (host.classic_running()) {
    if (auto opened = host.open_with_shell(url); !opened) return cannot_open(opened.error());
    return {};
  }
  auto exe = exe_path(host);
  if (!exe) return std::unexpected(std::string("Adobe Lightroom Classic が見つかりません"));
  if (auto started = host.start_program(*exe); !started) return cannot_open(started.error());
  return {};
}

}  // namespace lightroom_classic
