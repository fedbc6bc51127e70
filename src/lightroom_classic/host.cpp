// The Linux host: folders from the environment, the user's own Classic found
// through /proc, URLs handed to the desktop's opener and programs started
// through the platform, the steady and wall clocks.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace lightroom_classic {
namespace fs = std::filesystem;

namespace {

// Only ASCII letters fold: a process path is bytes, not necessarily UTF-8.
bool contains_ascii_insensitive(std::string_view haystack, std::string_view needle) {
  return text::ascii_lower(haystack).find(text::ascii_lower(needle)) != std::string::npos;
}

bool equals_ascii_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

class LinuxHost final : public Host {
 public:
  std::optional<fs::path> config_home() override { return platform::config_folder(); }

  std::optional<fs::path> program_files() override {
    const char* v = std::getenv("ProgramFiles");
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
  }

  fs::path temp_folder() override { return platform::temp_folder(); }

  // Only the user's own Classic counts: another user's never reads this
  // user's plug-in folder.
  bool classic_running() override { return !classic_processes(::getuid()).empty(); }

  std::expected<void, std::string> open_with_shell(const std::string& url) override {
    // The opener normally hands the URL over and ends at once; one that keeps
    // running (a handler that stays in front) counts as opened after 10 s.
    return platform::open_url_waiting(url, std::chrono::seconds(10));
  }

  std::expected<void, std::string> start_program(const fs::path& program) override {
    // A session of its own: Classic outlives this program and its terminal.
    auto started = platform::start_program({program.string(), {}, true});
    if (!started) return std::unexpected(platform::error_text(started.error()));
    return {};
  }

  Clock::time_point now() override { return Clock::now(); }
  void sleep(Clock::duration d) override { std::this_thread::sleep_for(d); }
  std::int64_t unix_seconds() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
  }
};

}  // namespace

Host& system_host() {
  static LinuxHost h;
  return h;
}

bool is_classic_executable(std::string_view exe_path) {
  const auto slash = exe_path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
  if (!equals_ascii_insensitive(file, "Lightroom.exe") && !equals_ascii_insensitive(file, "Lightroom")) return false;
  return contains_ascii_insensitive(exe_path, "Lightroom Classic");
}

std::optional<uid_t> process_owner(pid_t pid) {
  struct stat st{};
  const std::string folder = fmt::format("/proc/{}", pid);
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::vector<pid_t> classic_processes(uid_t owner) {
  std::vector<pid_t> found;
  try {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
      if (process_owner(pid) != owner) continue;
      auto exe = process_executable(pid);
      if (exe && is_classic_executable(*exe)) found.push_back(pid);
    }
  } catch (...) {}
  return found;
}

std::optional<std::string> process_executable(pid_t pid) {
  std::error_code ec;
  fs::path target = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

}  // namespace lightroom_classic
