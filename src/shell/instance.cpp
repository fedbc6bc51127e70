#include "shell/instance_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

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

std::expected<RuntimeFolder, std::string> runtime_folder() {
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
  // Where others can add or replace files, neither the lock nor the socket
  // could be trusted.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    return std::unexpected(platform::path_to_text(folder) + " is not a private folder of this user");
  }
  RuntimeFolder found{folder, {}};
  if ((st.st_mode & 077) != 0) {
    found.notice = fmt::format("{} is open to other users (mode {:04o}); it should be 0700",
                               platform::path_to_text(folder), st.st_mode & 07777);
  }
  return found;
}

namespace {

constexpr std::string_view kAccepted = "ok";
// Connections read side by side; more wait in the listener's queue until
// one of these ends, which its deadline ensures.
constexpr std::size_t kMaxOpenHandovers = 32;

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
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == geteuid();
}

// A socket file this user made: one that is there but takes no connection in
// time belongs to a busy instance, not to a crashed one.
bool own_socket_file(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

enum class Reach {
  absent,  // no listener of this user's there
  sent,    // the hand-over waits in the listener's socket
  stuck,   // the listener is there but took nothing in time
};

Reach hand_over(const fs::path& socket_path, const Handover& mine, std::chrono::milliseconds within) {
  sockaddr_un addr{};
  if (!socket_address(socket_path, addr)) return Reach::absent;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Reach::absent;
  // The send time-out also bounds connect's wait for room in a full queue.
  auto ms = std::max<long long>(within.count(), 1);
  timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  Reach reach = Reach::absent;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EAGAIN && own_socket_file(socket_path)) reach = Reach::stuck;
  } else if (peer_is_this_user(fd)) {
    // The running instance takes no message over the limit; the arguments it
    // would ignore anyway are left out rather than open a second window.
    std::string message = encode_handover(mine);
    if (message.size() > kMaxHandoverBytes) message = encode_handover({mine.cwd, {}, mine.startup_id});
    // The message waits in the socket until the listener reads it, however
    // long that takes; nothing more is needed from it.
    reach = Reach::sent;
    std::string_view rest = message;
    while (!rest.empty()) {
      ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reach = errno == EAGAIN ? Reach::stuck : Reach::absent;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (reach == Reach::sent) shutdown(fd, SHUT_WR);
  }
  close(fd);
  return reach;
}

// One connection being read by the hand-over thread.
struct Incoming {
  int fd;
  Clock::time_point deadline;
  std::string data;
};

// Takes what has arrived on the connection; true when it is done with: its
// hand-over passed on, or dropped.
bool read_arrived(Incoming& in, const std::function<void(Handover)>& on_handover) {
  char buf[4096];
  while (true) {
    ssize_t n = recv(in.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      if (in.data.size() + static_cast<std::size_t>(n) > kMaxHandoverBytes) return true;
      in.data.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n == 0) {
      if (auto handover = decode_handover(in.data)) {
        (void)send(in.fd, kAccepted.data(), kAccepted.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        on_handover(std::move(*handover));
      }
    }
    return true;
  }
}

void accept_waiting(int listen_fd, std::vector<Incoming>& open, std::chrono::milliseconds read_within) {
  while (open.size() < kMaxOpenHandovers) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peer_is_this_user(fd)) {
      close(fd);
      continue;
    }
    open.push_back({fd, Clock::now() + read_within, {}});
  }
}

// The hand-over thread: until the wake descriptor is written to.
void serve_handovers(int listen_fd, int wake_fd, const std::function<void(Handover)>& on_handover,
                     std::chrono::milliseconds read_within) {
  std::vector<Incoming> open;
  std::vector<pollfd> fds;
  while (true) {
    fds.assign({{wake_fd, POLLIN, 0}, {open.size() < kMaxOpenHandovers ? listen_fd : -1, POLLIN, 0}});
    int timeout = -1;
    for (const auto& in : open) {
      fds.push_back({in.fd, POLLIN, 0});
      int left = remaining_ms(in.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    auto now = Clock::now();
    // From the back, so that erasing keeps the places of those still to check.
    for (std::size_t i = open.size(); i-- > 0;) {
      bool done = fds[i + 2].revents != 0 && read_arrived(open[i], on_handover);
      if (done || open[i].deadline <= now) {
        close(open[i].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[1].revents != 0) accept_waiting(listen_fd, open, read_within);
  }
  for (const auto& in : open) close(in.fd);
}

}  // namespace

struct Instance::Server {
  int wake_fd = -1;
  std::thread thread;

  ~Server() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      while (write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {}
      thread.join();
    }
    if (wake_fd >= 0) close(wake_fd);
  }
};

Instance Instance::start(const fs::path& folder, std::string_view identifier, const Handover& mine,
                         std::chrono::milliseconds reach_within) {
  Instance instance;
  fs::path lock_path = folder / (std::string(identifier) + ".lock");
  fs::path socket_path = folder / (std::string(identifier) + ".sock");
  auto lock = platform::try_lock_file(lock_path);
  if (!lock) return instance;
  if (!*lock) {
    switch (hand_over(socket_path, mine, reach_within)) {
      case Reach::sent: instance.role_ = Role::handed_over; break;
      case Reach::stuck: instance.role_ = Role::busy; break;
      case Reach::absent: break;
    }
    return instance;
  }
  instance.lock_ = std::move(**lock);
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
      lock_(std::move(other.lock_)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      server_(std::move(other.server_)) {
  other.socket_path_.clear();
}

Instance::~Instance() {
  server_.reset();  // the thread reads the listening socket: stop it first
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  // lock_ goes last: the socket file is removed while the lock still guards it.
}

std::expected<void, std::string> Instance::serve(std::function<void(Handover)> on_handover,
                                                 std::chrono::milliseconds read_within) {
  if (listen_fd_ < 0 || server_) return std::unexpected(std::string("not listening"));
  auto server = std::make_unique<Server>();
  server->wake_fd = eventfd(0, EFD_CLOEXEC);
  if (server->wake_fd < 0) return std::unexpected(platform::error_text({errno, std::generic_category()}));
  try {
    server->thread = std::thread([listen = listen_fd_, wake = server->wake_fd, on_handover = std::move(on_handover),
                                  read_within] { serve_handovers(listen, wake, on_handover, read_within); });
  } catch (const std::system_error& e) {
    return std::unexpected(platform::error_text(e.code()));
  }
  server_ = std::move(server);
  return {};
}

}  // namespace shell
