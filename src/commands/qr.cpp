// The QR code of a share link: shown in the UI as a data URL, or saved as the
// very same PNG bytes where the user picked. Both answer on the calling
// thread; each call renders afresh.
#include "qr/qr.hpp"
#include "commands/handlers.hpp"
#include "platform/platform.hpp"

namespace commands {

Result<std::string> qr_png(const std::string& url) { return qr::png_data_url(url); }

Result<void> save_qr_png(const std::string& url, const std::string& path) {
  auto png = qr::render_png(url);
  if (!png) return std::unexpected(png.error());
  // Written in place: the file is the user's own pick, created or replaced whole.
  const auto failed =
      platform::write_file(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (failed) return std::unexpected("保存できませんでした: " + platform::error_text(failed));
  return {};
}

void invoke_qr_png(Invocation& invocation) {
  run_sync(invocation, [](Invocation& inv) -> Answer {
    Args args(inv);
    auto url = args.string("url");
    if (args.failure()) return std::unexpected(*args.failure());
    return written(qr_png(url), string_result_to_json);
  });
}

void invoke_save_qr_png(Invocation& invocation) {
  run_sync(invocation, [](Invocation& inv) -> Answer {
    Args args(inv);
    auto url = args.string("url");
    auto path = args.path("path");
    if (args.failure()) return std::unexpected(*args.failure());
    auto saved = save_qr_png(url, path);
    if (!saved) return std::unexpected(saved.error());
    return std::string("null");
  });
}

}  // namespace commands
