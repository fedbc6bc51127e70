// A folder tree for the tests of every folder walk, with every way back to a
// folder already walked: a link to an ancestor, a second link to a folder,
// and, where the system lets a test make a mount namespace of its own, the
// root bind-mounted inside itself and one outside folder mounted at two
// places. A walk of it should meet a.jpg, b.jpg (and, with the mounts, d.jpg)
// exactly once each.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace testing_support {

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

// In a child only: a mount namespace of the process's own, whatever the user
// (as root directly, else inside a user namespace that maps the user to root).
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
// takes longer than a minute ends with a text saying so.
inline std::optional<std::string> with_bind_mounts(const LoopingTree& tree, const std::function<std::string()>& body) {
  const std::string no_namespace = "no mount namespace";
  const std::string text = testing_support::in_child([&] {
    ::alarm(60);
    if (!detail::own_mount_namespace()) return no_namespace;
    for (const auto& [from, to] :
         {std::pair{tree.root, tree.root / "sub" / "again"}, std::pair{tree.outside, tree.root / "m1"},
          std::pair{tree.outside, tree.root / "m2"}}) {
      if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return no_namespace;
    }
    return body();
  });
  if (text == no_namespace) return std::nullopt;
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

}  // namespace testing_support
