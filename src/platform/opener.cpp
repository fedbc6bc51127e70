// Opening folders in the desktop's file manager through xdg-open.
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace fs = std::filesystem;

namespace {

}  // namespace

std::expected<void, std::string> open_folder(const fs::path& folder) {
  std::error_code ec;
  // Absolute, so a folder name that begins with "-" is never read as an option.
  const std::string target = fs::absolute(folder, ec).string();
  if (ec) return std::unexpected("フォルダを開けません: " + error_text(ec));
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected("フォルダを開けません: " + error_text(std::error_code(rc, std::system_category())));
  // Some file managers keep xdg-open running while their window is open; reap
  // it in the background instead of holding the caller.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace platform
