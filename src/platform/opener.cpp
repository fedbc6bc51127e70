// Opening folders and addresses in the desktop's own programs: every one goes
// through the desktop's opener, xdg-open, with the target as its one argument.
#include <fmt/format.h>

#include "platform/platform.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOpener = "xdg-open";

ProgramStart opener_for(const std::string& target) { return {kOpener, {target}, false}; }

}  // namespace

std::expected<void, std::string> open_folder(const fs::path& folder) {
  std::error_code ec;
  // Absolute, so a folder name that begins with "-" is never read as an option.
  const std::string target = fs::absolute(folder, ec).string();
  if (ec) return std::unexpected("フォルダを開けません: " + error_text(ec));
  // Some file managers keep the opener running while their window is open:
  // it is not waited for.
  if (auto started = start_program(opener_for(target)); !started) {
    return std::unexpected("フォルダを開けません: " + error_text(started.error()));
  }
  return {};
}

std::expected<void, std::string> open_url(const std::string& url) {
  if (url.empty() || url.front() == '-') return std::unexpected("cannot open " + url);
  if (auto started = start_program(opener_for(url)); !started) return std::unexpected(error_text(started.error()));
  return {};
}

std::expected<void, std::string> open_url_waiting(const std::string& url, std::chrono::milliseconds within) {
  auto ended = run_program(opener_for(url), within);
  if (!ended) return std::unexpected(error_text(ended.error()));
  if (!*ended || (*ended)->exit_status == 0) return {};
  if ((*ended)->exit_status)
    return std::unexpected(fmt::format("{} exited with status {}", kOpener, *(*ended)->exit_status));
  return std::unexpected(fmt::format("{} ended by signal {}", kOpener, (*ended)->signal.value_or(0)));
}

}  // namespace platform
