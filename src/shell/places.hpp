// Where the window keeps what the page stores between runs.
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

// ${XDG_DATA_HOME:-$HOME/.local/share}/moravend/desktop/webview: the page's
// local storage and other site data, beside the program's data folder so it
// survives restarts and updates. None without a home. Nothing is created.
std::optional<std::filesystem::path> webview_data_folder();

// ${XDG_CACHE_HOME:-$HOME/.cache}/moravend/desktop/webview. Nothing is created.
std::optional<std::filesystem::path> webview_cache_folder();

}  // namespace shell
