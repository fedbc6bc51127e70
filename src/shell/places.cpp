/*
 * Works out the web view's data and cache folders from the platform's data folder and the
 * environment.
 */
#include "shell/shell_internal.hpp"

#include <cstdlib>

#include "platform/platform.hpp"

namespace shell {

namespace fs = std::filesystem;

std::optional<fs::path> webview_data_folder() {
  auto data = platform::data_folder();
  if (!data) return std::nullopt;
  return data->parent_path() / "webview";
}

std::optional<fs::path> webview_cache_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value is not an absolute path, so it is passed over in favour of HOME.
  if (cache != nullptr && fs::path(cache).is_absolute()) return fs::path(cache) / "moravend" / "desktop" / "webview";
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) {
    return fs::path(home) / ".cache" / "moravend" / "desktop" / "webview";
  }
  return std::nullopt;
}

}  // namespace shell
