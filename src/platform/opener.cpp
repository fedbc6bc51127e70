// Opening folders and addresses in the desktop's own programs through xdg-open.
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace fs = std::filesystem;

namespace {

// Starts xdg-open with the target as its one argument (an argument vector,
// never shell text) and reaps it in the background.
std::expected<void, std::error_code> spawn_xdg_open(const std::string& target) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  // Some file managers keep xdg-open running while their window is open; reap
  // it in the background instead of holding the caller.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return {};
}

}  // namespace

std::expected<void, std::string> open_folder(const fs::path& folder) {
  std::error_code ec;
  // Absolute, so a folder name that begins with "-" is never read as an option.
  const std::string target = fs::absolute(folder, ec).string();
  if (ec) return std::unexpected("フォルダを開けません: " + error_text(ec));
  if (auto started = spawn_xdg_open(target); !started) {
    return std::unexpected("フォルダを開けません: " + error_text(started.error()));
  }
  return {};
}

std::expected<void, std::string> open_url(const std::string& url) {
  if (url.empty() || url.front() == '-') return std::unexpected("cannot open " + url);
  if (auto started = spawn_xdg_open(url); !started) return std::unexpected(error_text(started.error()));
  return {};
}

}  // namespace platform
