// A folder tree for the tests of every folder walk, with every way back to a
// folder already walked: a link to an ancestor, a second link to a folder,
// and, where the system lets a test make a mount namespace of its own, the
// root bind-mounted inside itself and one outside folder mounted at two
// places. A walk of it should meet a.jpg, b.jpg (and, with the mounts, d.jpg)
// exactly once each.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace walk_for_test {

// root/a.jpg, root/sub/b.jpg, root/sub/up -> .. (back to the root),
// root/twice -> sub, and the empty folders root/sub/again, root/m1 and
// root/m2 where the mounts go; outside/d.jpg beside the root.
struct LoopingTree {
  std::filesystem::path root;
  std::filesystem::path outside;

  explicit LoopingTree(const std::filesystem::path& base) : root(base / "tree"), outside(base / "outside") {
    namespace fs = std::filesystem;
    for (const auto& folder : {root / "sub" / "again", root / "m1", root / "m2", outside}) {
      fs::create_directories(folder);
    }
    for (const auto& file : {root / "a.jpg", root / "sub" / "b.jpg", outside / "d.jpg"}) std::ofstream(file) << "x";
    fs::create_directory_symlink("..", root / "sub" / "up");
    fs::create_directory_symlink("sub", root / "twice");
  }
};

// The names, sorted and joined by blanks: what a walk met, as one text.
inline std::string sorted_names(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

namespace detail {

inline bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text);
}

// A mount namespace of this process's own, whatever the user: as root
// directly, else inside a user namespace that maps the user to root.
inline bool own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + gid + " 1")) {
      return false;
    }
  }
  // Nothing mounted here may reach the machine's own mounts.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace detail

// Runs body in a child process whose mount namespace has root bind-mounted at
// root/sub/again and outside at root/m1 and root/m2, and gives body's text;
// none when this system lets no test make a mount namespace. A child that
// fails or takes longer than a minute gives a text saying so.
inline std::optional<std::string> with_bind_mounts(const LoopingTree& tree, const std::function<std::string()>& body) {
  constexpr int kNoNamespace = 77;
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(60);
    if (!detail::own_mount_namespace()) ::_exit(kNoNamespace);
    const std::array<std::pair<std::filesystem::path, std::filesystem::path>, 3> mounts = {
        {{tree.root, tree.root / "sub" / "again"}, {tree.outside, tree.root / "m1"}, {tree.outside, tree.root / "m2"}}};
    for (const auto& [from, to] : mounts) {
      if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(kNoNamespace);
    }
    const std::string text = body();
    const bool sent = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  std::array<char, 512> buf{};
  for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) > 0;)
    text.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return text;
}

// A walk of the tree meets every photo once: `walk` gives the names of the
// photos it met, and runs once as the tree is and once with the mounts (where
// the system allows them).
inline void expect_each_photo_once(const LoopingTree& tree, const std::function<std::vector<std::string>()>& walk) {
  EXPECT_EQ(sorted_names(walk()), "a.jpg b.jpg");
  auto mounted = with_bind_mounts(tree, [&] { return sorted_names(walk()); });
  if (!mounted) GTEST_SKIP() << "no mount namespace for tests on this system";
  EXPECT_EQ(*mounted, "a.jpg b.jpg d.jpg");
}

}  // namespace walk_for_test
