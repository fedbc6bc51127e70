#include "shell/instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "json/json.hpp"
#include "platform/platform.hpp"

namespace shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string encode_handover(const Handover& handover) {
  json::Ordered args = json::Ordered::array();
  for (const auto& a : handover.args) args.push_back(a);
  json::Ordered message = json::Ordered::object();
  message["cwd"] = handover.cwd;
  message["args"] = std::move(args);
  message["startup_id"] = handover.startup_id;
  return json::compact(message);
}

std::optional<Handover> decode_handover(std::string_view text) {
  if (text.size() > kMaxHandoverBytes) return std::nullopt;
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value& v = *value;
  auto cwd = v.find("cwd");
  auto args = v.find("args");
  auto id = v.find("startup_id");
  if (cwd == v.end() || !cwd->is_string() || args == v.end() || !args->is_array()) return std::nullopt;
  Handover h;
  h.cwd = cwd->get<std::string>();
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  if (id != v.end()) {
    if (!id->is_string()) return std::nullopt;
    h.startup_id = id->get<std::string>();
  }
  return h;
}

std::expected<fs::path, std::string> runtime_folder() {
  fs::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && fs::path(runtime).is_absolute()) {
    folder = fs::path(runtime) / "moravend";
  } else if (auto state = platform::state_folder()) {
    folder = *state / "run";
  } else {
    return std::unexpected(std::string("no runtime folder"));
  }
  if (auto made = platform::create_private_folders(folder); !made) return std::unexpected(made.error());
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return std::unexpected(platform::error_text({errno, std::generic_category()}));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(platform::path_to_text(folder) + " is not a private folder of this user");
  }
  return folder;
}

namespace {

bool socket_address(const fs::path& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for the descriptor to become ready for `events` until the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer ends its side; none past `limit` bytes or the deadline.
std::optional<std::string> read_to_end(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string data;
  char buf[4096];
  while (true) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return data;
    if (data.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

constexpr std::string_view kAccepted = "ok";

bool hand_over(const fs::path& socket_path, const Handover& mine, std::chrono::milliseconds within) {
  sockaddr_un addr{};
  if (!socket_address(socket_path, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  auto deadline = Clock::now() + within;
  bool ok = false;
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (r == 0 || errno == EINPROGRESS || errno == EAGAIN) {
    // A non-blocking Unix connect may still be pending when the backlog is full.
    if (r != 0 && wait_for(fd, POLLOUT, deadline)) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
    }
    // The running instance takes no message over the limit; the arguments it
    // would ignore anyway are left out rather than open a second window.
    std::string message = encode_handover(mine);
    if (message.size() > kMaxHandoverBytes) message = encode_handover({mine.cwd, {}, mine.startup_id});
    if (r == 0 && send_all(fd, message, deadline) && shutdown(fd, SHUT_WR) == 0) {
      auto answer = read_to_end(fd, 16, deadline);
      ok = answer && *answer == kAccepted;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

Instance Instance::start(const fs::path& folder, std::string_view identifier, const Handover& mine,
                         std::chrono::milliseconds answer_within) {
  Instance instance;
  fs::path lock_path = folder / (std::string(identifier) + ".lock");
  fs::path socket_path = folder / (std::string(identifier) + ".sock");
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return instance;
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    if (hand_over(socket_path, mine, answer_within)) instance.role_ = Role::handed_over;
    return instance;
  }
  instance.lock_fd_ = lock_fd;
  // Holding the lock, any socket file left there is a crashed instance's.
  unlink(socket_path.c_str());
  sockaddr_un addr{};
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && socket_address(socket_path, addr) &&
      bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 8) == 0) {
    instance.listen_fd_ = fd;
    instance.socket_path_ = socket_path;
    instance.role_ = Role::primary;
  } else if (fd >= 0) {
    close(fd);
  }
  return instance;
}

Instance::Instance(Instance&& other) noexcept
    : role_(other.role_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)) {
  other.socket_path_.clear();
}

Instance::~Instance() {
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

std::optional<Handover> Instance::receive(std::chrono::milliseconds read_within) {
  if (listen_fd_ < 0) return std::nullopt;
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<Handover> handover;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == geteuid()) {
    auto deadline = Clock::now() + read_within;
    if (auto text = read_to_end(fd, kMaxHandoverBytes, deadline)) {
      handover = decode_handover(*text);
      if (handover) send_all(fd, kAccepted, deadline);
    }
  }
  close(fd);
  return handover;
}

}  // namespace shell
