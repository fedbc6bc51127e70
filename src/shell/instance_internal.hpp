// One running instance per user: a lock file and a Unix socket in a runtime
// folder of the user's. The first launch holds the lock and listens; a later
// launch hands its working folder, arguments and startup id over the socket
// and ends. Only the same user may hand over, and only to the same user (both
// ends check the peer's uid); a message is JSON of at most kMaxHandoverBytes,
// and anything else is dropped.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace shell {

inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  std::string startup_id;  // DESKTOP_STARTUP_ID of the later launch, may be empty
};

// {"cwd":…,"args":[…],"startup_id":…}
std::string encode_handover(const Handover& handover);
// None unless the text is such an object of at most kMaxHandoverBytes.
std::optional<Handover> decode_handover(std::string_view text);

// The folder of the lock and the socket, as runtime_folder found it.
struct RuntimeFolder {
  std::filesystem::path path;
  // Not empty when the folder is this user's and only this user can write in
  // it, but others may look in (a mode such as 0755). The lock and the
  // hand-over still work there, as both ends check that the other is this
  // user; the text says what is wrong, for standard error.
  std::string notice;
};

// $XDG_RUNTIME_DIR/moravend, else the state folder's run/; created 0700.
// Refused when it is not a folder of this user or others may write in it.
std::expected<RuntimeFolder, std::string> runtime_folder();

class Instance {
 public:
  enum class Role {
    primary,      // holds the lock and listens
    handed_over,  // the hand-over waits in the running instance's socket: exit 0
    busy,         // its listener is there but took no connection in time: exit 0 all the same
    ordinary,     // neither: start normally without listening
  };

  // Takes the lock "<identifier>.lock" in the folder, or hands `mine` to the
  // holder through "<identifier>.sock". Once the holder's listener is
  // reached the launch only sends and ends: it never waits for an answer, so
  // a running instance that is stopped or busy still keeps its window the
  // only one. `reach_within` bounds the wait for room in the listener's
  // queue. Never fails: whatever else goes wrong gives an ordinary start.
  static Instance start(const std::filesystem::path& folder, std::string_view identifier, const Handover& mine,
                        std::chrono::milliseconds reach_within = std::chrono::seconds(2));

  Instance(Instance&& other) noexcept;
  Instance& operator=(Instance&&) = delete;
  Instance(const Instance&) = delete;
  ~Instance();

  Role role() const { return role_; }
  // The listening socket of a primary instance (-1 otherwise).
  int listen_fd() const { return listen_fd_; }

  // A primary instance takes hand-overs on a thread of its own from now until
  // it ends, so no connection can hold up the caller's thread. Connections
  // are read side by side; each must send a whole hand-over within
  // `read_within` or is dropped, as is one from another user, one over
  // kMaxHandoverBytes and one that is no hand-over. Each accepted hand-over is
  // answered "ok" and passed to `on_handover`, on that thread. Once only;
  // fails when the instance is not primary or the thread cannot start.
  std::expected<void, std::string> serve(std::function<void(Handover)> on_handover,
                                         std::chrono::milliseconds read_within = std::chrono::seconds(1));

 private:
  struct Server;

  Instance() = default;
  Role role_ = Role::ordinary;
  platform::FileLock lock_;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::unique_ptr<Server> server_;
};

}  // namespace shell
