// The update state and the preparation and restart behind the update commands.
#include "updates/updates.hpp"

#include <exception>

#include "platform/platform.hpp"
#include "text/text.hpp"

namespace updates {
namespace {

// check succeeds with an empty optional, so prepare ends with none and never gets as far as
// download; the two errors answer direct callers.
class NoUpdater final : public Updater {
 public:
  Result<std::optional<Release>> check() override { return std::optional<Release>{}; }
  Result<std::string> download(const Release&) override {
    return std::unexpected(std::string("no update address is configured"));
  }
  Result<void> install(const Release&, std::string) override {
    return std::unexpected(std::string("no update address is configured"));
  }
};

}  // namespace

std::string serialize_update_info(const UpdateInfo& info) {
  json::Ordered out = json::Ordered::object();
  out["version"] = info.version;
  // Missing notes become JSON null, so the key is there either way:
  // {"version":"0.3.0","notes":null,"on_quit":false}.
  out["notes"] = info.notes ? json::Ordered(*info.notes) : json::Ordered(nullptr);
  out["on_quit"] = info.on_quit;
  return json::compact(out);
}

std::shared_ptr<Updater> no_updater() { return std::make_shared<NoUpdater>(); }

UpdateInfo describe_update(const Release& release) {
  UpdateInfo info;
  info.version = release.version;
  if (release.notes && !text::is_blank(*release.notes)) info.notes = release.notes;
  return info;
}

// ---- AsyncLock -------------------------------------------------------------------

void AsyncLock::acquire(Executor post, std::function<void(Permit)> then) {
  {
    // Testing held_ and then queueing or claiming happen under one hold of mutex_; otherwise a
    // release in between could find the queue empty and leave the new waiter stranded.
    std::lock_guard lock(mutex_);
    if (held_) {
      waiting_.push_back({std::move(post), std::move(then)});
      return;
    }
    held_ = true;
  }
  // The pointer is null, but shared_ptr still runs its deleter when the last copy goes. The
  // deleter captures this, so the lock must outlive its permits.
  Permit permit(std::shared_ptr<void>(nullptr, [this](void*) { release(); }));
  // Posted after mutex_ is let go: an executor that runs the job inline may drop the permit there,
  // and release locks mutex_ again.
  post([then = std::move(then), permit = std::move(permit)]() mutable { then(std::move(permit)); });
}

void AsyncLock::release() {
  Waiter next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      held_ = false;
      return;
    }
    // held_ stays true here, so a later acquire joins the back of the queue.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // The permit passes straight to the next waiter; nobody can slip in between.
  Permit permit(std::shared_ptr<void>(nullptr, [this](void*) { release(); }));
  next.post([then = std::move(next.then), permit = std::move(permit)]() mutable { then(std::move(permit)); });
}

// ---- Updates ---------------------------------------------------------------------

template <class F>
auto Updates::locked(F&& f) -> Result<decltype(f())> {
  // f must not call another method built on locked, as stored_mutex_ is not recursive. An
  // exception from f poisons the slot and still reaches the caller.
  std::lock_guard lock(stored_mutex_);
  if (poisoned_) return std::unexpected(std::string(kPoisoned));
  try {
    return f();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

Result<std::optional<UpdateInfo>> Updates::stored_info_for(const std::string& version) {
  return locked([&]() -> std::optional<UpdateInfo> {
    // The version texts must match exactly, and the notes returned are those of the stored
    // release, not of the current offer.
    if (stored_ && stored_->release.version == version) return describe_update(stored_->release);
    return std::nullopt;
  });
}

Result<void> Updates::store(Download download) {
  // The lambda returns true only to give locked a value to wrap.
  auto done = locked([&] {
    stored_ = std::move(download);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<std::optional<Updates::Download>> Updates::take() {
  return locked([&] {
    std::optional<Download> out = std::move(stored_);
    // A moved-from optional still counts as holding a value, so without the reset the next take
    // would hand out a hollow download.
    stored_.reset();
    return out;
  });
}

// ---- prepare and restart -----------------------------------------------------------

void prepare(Updates& updates, AsyncLock::Executor post, std::function<void(Result<std::optional<UpdateInfo>>)> done) {
  updates.update_lock().acquire(post, [&updates, done = std::move(done)](AsyncLock::Permit permit) {
    // The permit lives until the preparation is over, and is given back before
    // the answer: the caller may drop the update state as soon as it has one.
    auto attempt = [&]() -> Result<std::optional<UpdateInfo>> {
      auto offered = updates.updater().check();
      if (!offered) return std::unexpected(offered.error());
      if (!*offered) return std::optional<UpdateInfo>{};
      const Release& release = **offered;
      auto stored = updates.stored_info_for(release.version);
      if (!stored) return std::unexpected(stored.error());
      if (*stored) return *stored;
      // Only the update lock is held during this call, not stored_mutex_, so restart can take an
      // older download meanwhile.
      auto bytes = updates.updater().download(release);
      if (!bytes) return std::unexpected(bytes.error());
      // release is copied, since the answer below still reads it.
      if (auto kept = updates.store({release, std::move(*bytes)}); !kept) return std::unexpected(kept.error());
      return std::optional<UpdateInfo>(describe_update(release));
    };
    // Nothing may leave a preparation unanswered, not even an updater that throws.
    auto outcome =
        platform::catch_fault_as<std::optional<UpdateInfo>>(attempt, [](std::optional<std::string_view> what) {
          return what ? "update preparation failed: " + std::string(*what) : std::string("update preparation failed");
        });
    permit = AsyncLock::Permit();
    done(std::move(outcome));
  });
}

// Does not wait for the update lock. After a failed installation a new preparation has to download
// again.
Result<void> restart(Updates& updates) {
  auto taken = updates.take();
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::unexpected(std::string(kNothingDownloaded));
  Updates::Download download = std::move(**taken);
  return updates.updater().install(download.release, std::move(download.bytes));
}

}  // namespace updates
