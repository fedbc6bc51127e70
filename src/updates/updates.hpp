// The desktop program's self-update state and the two operations the UI's
// update commands run: prepare (check, download once, keep the download) and
// restart (hand the kept download to the installation). The updater itself
// (update address, signature check, installer) sits behind the Updater
// interface, so the commands and their tests work before it exists.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace updates {

template <class T>
using Result = json::Result<T>;

// What the UI is told about a ready update.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;  // only when the release notes hold more than blanks
  bool on_quit = false;              // always false: the update installs at once
  bool operator==(const UpdateInfo&) const = default;
};

// Compact JSON {"version","notes","on_quit"} in that order.
std::string serialize_update_info(const UpdateInfo& info);

// An update that the update address offers.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
};

// The updater. The real one is built from the embedded configuration (update
// address and public key); tests hand in a fake. Every call is blocking.
class Updater {
 public:
  virtual ~Updater() = default;
  // A newer version than the running one, or none.
  virtual Result<std::optional<Release>> check() = 0;
  // The release's verified bytes.
  virtual Result<std::string> download(const Release& release) = 0;
  // Starts the installer; on success the program ends and this never returns.
  // A returned error is the installation's own text.
  virtual Result<void> install(const Release& release, std::string bytes) = 0;
};

// The updater of a build without an update address: nothing is ever offered.
std::shared_ptr<Updater> no_updater();

// An asynchronous lock with one permit: a waiter holds no thread, its
// continuation is handed to the executor once the permit is free.
class AsyncLock {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  // Holds the permit until the last copy is dropped.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<void> hold) : hold_(std::move(hold)) {}

   private:
    std::shared_ptr<void> hold_;
  };

  // Calls then(permit) through post as soon as the permit is free.
  void acquire(Executor post, std::function<void(Permit)> then);

 private:
  void release();

  struct Waiter {
    Executor post;
    std::function<void(Permit)> then;
  };
  std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiting_;
};

// The shell's managed update state.
class Updates {
 public:
  explicit Updates(std::shared_ptr<Updater> updater = no_updater()) : updater_(std::move(updater)) {}
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  Updater& updater() { return *updater_; }
  AsyncLock& update_lock() { return update_lock_; }

  struct Download {
    Release release;
    std::string bytes;
  };
  // The stored download behind its plain lock. A failure inside the lock
  // poisons it, and every later use gives kPoisoned.
  Result<std::optional<UpdateInfo>> stored_info_for(const std::string& version);
  Result<void> store(Download download);
  Result<std::optional<Download>> take();

 private:
  template <class F>
  auto locked(F&& f) -> Result<decltype(f())>;

  std::shared_ptr<Updater> updater_;
  AsyncLock update_lock_;
  std::mutex stored_mutex_;
  bool poisoned_ = false;
  std::optional<Download> stored_;
};

inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNothingDownloaded = "新しいバージョンはまだダウンロードしていません";

// The UpdateInfo of a release.
UpdateInfo info_of(const Release& release);

// One preparation: waits for the update lock without holding a thread, asks
// the updater, downloads unless the same version is stored, stores it. done
// is called once, through post, with the UpdateInfo, none, or the error text.
void prepare(Updates& updates, AsyncLock::Executor post,
             std::function<void(Result<std::optional<UpdateInfo>>)> done);

// Takes the stored download out (none is stored afterwards, whatever follows)
// and installs it. Returns only when there is nothing to install or the
// installation failed; its text is the result.
Result<void> restart(Updates& updates);

}  // namespace updates
