// One running instance per user: a lock file and a Unix socket in a private
// runtime folder. The first launch holds the lock and listens; a later launch
// hands its working folder, arguments and startup id over the socket and ends.
// Only the same user may hand over (the peer's uid is checked), a message is
// JSON of at most kMaxHandoverBytes, and anything else is dropped.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// $XDG_RUNTIME_DIR/moravend, else the state folder's run/; created 0700 and
// refused when it is not a folder of this user closed to everyone else.
std::expected<std::filesystem::path, std::string> runtime_folder();

class Instance {
 public:
  enum class Role {
    primary,      // holds the lock and listens
    handed_over,  // the running instance took this launch's hand-over: exit 0
    ordinary,     // neither: start normally without listening
  };

  // Takes the lock "<identifier>.lock" in the folder, or hands `mine` to the
  // holder through "<identifier>.sock", waiting at most `answer_within` for it
  // to accept. Never fails: whatever goes wrong gives an ordinary start.
  static Instance start(const std::filesystem::path& folder, std::string_view identifier, const Handover& mine,
                        std::chrono::milliseconds answer_within = std::chrono::seconds(2));

  Instance(Instance&& other) noexcept;
  Instance& operator=(Instance&&) = delete;
  Instance(const Instance&) = delete;
  ~Instance();

  Role role() const { return role_; }
  // The listening socket of a primary instance (-1 otherwise), to watch for input.
  int listen_fd() const { return listen_fd_; }

  // Accepts one waiting connection and reads its hand-over: none when the
  // peer is another user, sends too much or no JSON, or stalls past
  // `read_within`. An accepted hand-over is answered so the sender can end.
  std::optional<Handover> receive(std::chrono::milliseconds read_within = std::chrono::seconds(1));

 private:
  Instance() = default;
  Role role_ = Role::ordinary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace shell
