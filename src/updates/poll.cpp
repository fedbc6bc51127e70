// The update poller: prepares an update shortly after start-up and then every
// three hours, and announces a ready one to the page.
#include <future>
#include <thread>

#include "platform/platform.hpp"
#include "updates/updates.hpp"

namespace updates {
namespace {

std::string ignore_fault(std::optional<std::string_view>) { return {}; }

}  // namespace

void poll(Updates& updates, PollHooks hooks) {
  AsyncLock::Executor post = hooks.post;
  if (!post) {
    post = [](std::function<void()> job) {
      // prepare answers every path itself; nothing is left to report.
      std::thread([job = std::move(job)] { (void)platform::catch_fault(job, ignore_fault); }).detach();
    };
  }
  if (!hooks.sleep(kFirstPoll)) return;
  while (true) {
    // The answering thread owns a share of the promise: this loop may move on
    // while it is still inside set_value.
    auto answer = std::make_shared<std::promise<Result<std::optional<UpdateInfo>>>>();
    auto outcome = answer->get_future();
    prepare(updates, post, [answer](Result<std::optional<UpdateInfo>> r) { answer->set_value(std::move(r)); });
    auto prepared = outcome.get();
    // None and failures are dropped: the next cycle is the retry.
    if (prepared && *prepared && hooks.emit) {
      // Whether the page heard it is not looked at.
      (void)platform::catch_fault([&] { hooks.emit(serialize_update_info(**prepared)); }, ignore_fault);
    }
    if (!hooks.sleep(kPollInterval)) return;
  }
}

}  // namespace updates
