// Opening folders in the desktop's file manager through xdg-open.
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace fs = std::filesystem;

namespace {

struct OpenerHolder {
  std::mutex lock;
  FolderOpener opener;
};

OpenerHolder& opener_holder() {
  static OpenerHolder holder;
  return holder;
}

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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<void, std::string> xdg_open(const fs::path& folder) {
  std::error_code ec;
  // Absolute, so a folder name that begins with "-" is never read as an option.
  const std::string target = fs::absolute(folder, ec).string();
  if (ec) return std::unexpected("フォルダを開けません: " + error_text(ec));
  if (auto started = spawn_xdg_open(target); !started) {
    return std::unexpected("フォルダを開けません: " + error_text(started.error()));
  }
  return {};
}

}  // namespace

void set_folder_opener(FolderOpener opener) {
  auto& holder = opener_holder();
  std::lock_guard guard(holder.lock);
  holder.opener = std::move(opener);
}

std::expected<void, std::string> open_folder(const fs::path& folder) {
  FolderOpener opener;
  {
    auto& holder = opener_holder();
    std::lock_guard guard(holder.lock);
    opener = holder.opener;
  }
  if (opener) return opener(folder);
  return xdg_open(folder);
}

std::expected<void, std::string> open_url(const std::string& url) {
  if (url.empty() || url.front() == '-') return std::unexpected("cannot open " + url);
  if (auto started = spawn_xdg_open(url); !started) return std::unexpected(error_text(started.error()));
  return {};
}

}  // namespace platform
