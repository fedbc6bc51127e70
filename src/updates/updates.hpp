// The desktop program's self-update state and the two operations the UI's
// update commands run: prepare (check, download once, keep the download) and
// restart (hand the kept download to the installation). The updater itself
// (update address, signature check, installer) sits behind the Updater
// interface, so the commands and their tests work before it exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

#ifndef MORAVEND_VERSION
#error "MORAVEND_VERSION comes from project(VERSION) in CMakeLists.txt"
#endif

namespace updates {

template <class T>
using Result = json::Result<T>;

// A semantic version: major.minor.patch, optional pre-release and build parts.
// The one reading of version texts in the program: the build's own version and
// the versions that update manifests offer.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
  std::string text() const;
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
Result<Version> parse_version(std::string_view text);
// Precedence: numbers, then pre-release (a release ranks above its
// pre-releases), then build metadata as the last tie-break. <0, 0 or >0.
int compare_versions(const Version& a, const Version& b);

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

// What the real updater is built from. The limits bound every request, so a
// stalled service cannot hold the update lock for ever; tests shrink them.
struct UpdaterSettings {
  std::string endpoint;  // the manifest's address: https, or http on loopback
  std::string pubkey;    // base64 of a whole minisign public-key file
  std::string current_version = MORAVEND_VERSION;  // the running program's: offers are weighed against it
  std::vector<std::string> program_args;  // this program's start arguments, handed to the installer
  std::chrono::milliseconds connect_limit{30'000};
  std::chrono::milliseconds manifest_limit{60'000};  // the whole manifest request
  std::size_t manifest_cap = std::size_t{1} << 20;
  std::size_t low_speed_bytes = 1024;       // a download slower than this per second...
  std::chrono::seconds low_speed_time{60};  // ...for this long is given up
  std::size_t installer_cap = std::size_t{512} << 20;
  // Where the installer is written; empty: the temp folder.
  std::string temp_folder;
  // Run once the installer has started: the shell's clean-up (the window is
  // destroyed), then the end of the program with exit code 0. Tests replace
  // exit; left empty, the process ends.
  std::function<void()> before_exit;
  std::function<void()> exit;
};

// The settings this build carries: the built-in endpoint (replaced by the
// environment's MORAVEND_UPDATE_ENDPOINT only when that is an http(s) address
// on loopback) and the built-in public key, which nothing at run time replaces.
UpdaterSettings built_in_settings();

// The updater that checks, downloads, verifies and installs over HTTP.
std::shared_ptr<Updater> make_updater(UpdaterSettings settings);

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

// The UpdateInfo of a release: notes only when they hold a character that is
// not Unicode white space, then unchanged.
UpdateInfo describe_update(const Release& release);

// One preparation: waits for the update lock without holding a thread, asks
// the updater, downloads unless the same version is stored, stores it. done
// is called once, through post, with the UpdateInfo, none, or the error text.
void prepare(Updates& updates, AsyncLock::Executor post, std::function<void(Result<std::optional<UpdateInfo>>)> done);

// Takes the stored download out (none is stored afterwards, whatever follows)
// and installs it. Returns only when there is nothing to install or the
// installation failed; its text is the result.
Result<void> restart(Updates& updates);

// The poller's ties to the program: how it sleeps, how it hands preparation
// work on, and how it tells the page. Tests hand in a fake clock.
struct PollHooks {
  // Waits; false ends the poller (the program's own sleep never does).
  std::function<bool(std::chrono::seconds)> sleep;
  // Runs preparation steps; empty: each on a new thread.
  AsyncLock::Executor post;
  // Sends "update://ready" with the UpdateInfo's JSON to every listener.
  std::function<void(const std::string& payload)> emit;
};

inline constexpr std::chrono::seconds kFirstPoll{4};
inline constexpr std::chrono::seconds kPollInterval{10800};

// The update poller's thread body: 4 s after start, then 10800 s after each
// preparation ends, it prepares an update and announces a ready one. Failures
// are dropped; the next cycle tries again. Returns only when sleep says so.
void poll(Updates& updates, PollHooks hooks);

}  // namespace updates
