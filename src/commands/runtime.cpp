// Worker threads, the growing blocking pool and task failure texts.
#include "commands/runtime.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

namespace commands {

namespace {
// Shared by all Runtime objects in the process, so numbers do not repeat between them. Relaxed
// order is enough, since only the number itself matters and no other data is published with it.
std::atomic<std::uint64_t> task_counter{1};
}

std::uint64_t Runtime::next_task_id() { return task_counter.fetch_add(1, std::memory_order_relaxed); }

Runtime::Runtime(Limits limits) : limits_(limits) {
  // With a limit of 0 no blocking thread could start, and queued tasks would wait until shutdown.
  if (limits_.max_blocking == 0) limits_.max_blocking = 1;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::start_workers() {
  // hardware_concurrency may answer 0 when the count is unknown; at least one worker is needed to
  // run the queue.
  unsigned n = limits_.workers ? limits_.workers : std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
}

void Runtime::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      if (workers_.empty()) start_workers();
      jobs_.push_back(std::move(job));
      work_ready_.notify_one();
      return;
    }
  }
  // Runs outside the lock, so a job that calls spawn again does not block on the mutex.
  job();
}

void Runtime::spawn_blocking(std::uint64_t id, std::function<void()> body,
                             std::function<void(TaskOutcome<void>)> then) {
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      blocking_jobs_.push_back({id, std::move(body), std::move(then)});
      // An idle thread may already be promised to an earlier job that it has
      // not picked up yet: only jobs beyond the idle threads need a new one.
      blocking_ready_.notify_one();
      // With one idle thread and one job still queued for it, a second job makes 2 > 1 and starts
      // a thread. A woken thread counts as idle until it has the mutex again, which is why the
      // queue length is compared and not just idle == 0.
      if (blocking_jobs_.size() > blocking_idle_ && blocking_threads_ < limits_.max_blocking) {
        // Counted before the thread exists and under the lock, so shutdown waits for it even if it
        // has not run yet. The thread is detached, and this count is the only trace of it.
        ++blocking_threads_;
        try {
          std::thread([this] { blocking_loop(); }).detach();
        } catch (...) {
          // No thread to be had: the job waits for a running one.
          --blocking_threads_;
        }
      }
      return;
    }
  }
  then(std::unexpected(fmt::format("task {} was cancelled", id)));
}

std::size_t Runtime::blocking_threads() {
  std::lock_guard lock(mutex_);
  return blocking_threads_;
}

void Runtime::shutdown() {
  std::deque<BlockingJob> cancelled;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // A repeated call, such as the destructor after an explicit shutdown, finds the workers
    // already taken and has nothing left to do.
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    // Both lists are swapped out so that callbacks and joins happen without the lock; a callback
    // may call spawn, and the workers need the mutex to finish.
    cancelled.swap(blocking_jobs_);
    workers.swap(workers_);
    work_ready_.notify_all();
    blocking_ready_.notify_all();
  }
  for (auto& job : cancelled) job.then(std::unexpected(fmt::format("task {} was cancelled", job.id)));
  // Workers empty jobs_ before they end. This must not be reached from a worker's own job, as a
  // thread cannot join itself.
  for (auto& t : workers) t.join();
  std::unique_lock lock(mutex_);
  // The detached threads still use the members of this object, so the destructor may not go on
  // before the last one has left.
  blocking_gone_.wait(lock, [this] { return blocking_threads_ == 0; });
  // Jobs handed to the workers after they stopped ran on their callers.
  while (!jobs_.empty()) {
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // The wait ends with an empty queue only when stopping, so jobs already queued are still run
    // before the worker leaves.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A worker job answers its own call; nothing may end the worker.
    }
    lock.lock();
  }
}

void Runtime::blocking_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (blocking_jobs_.empty() && !stopping_) {
      ++blocking_idle_;
      // wait_for returns the predicate's value even at the time limit, so a job that arrives at
      // the last moment is taken. False means that the thread was idle for the whole of idle_end,
      // and it ends.
      bool woken =
          blocking_ready_.wait_for(lock, limits_.idle_end, [this] { return stopping_ || !blocking_jobs_.empty(); });
      --blocking_idle_;
      if (!woken) break;
    }
    if (blocking_jobs_.empty()) break;  // stopping
    BlockingJob job = std::move(blocking_jobs_.front());
    blocking_jobs_.pop_front();
    lock.unlock();
    // Starts out as success; only the catch below replaces it.
    TaskOutcome<void> outcome;
    try {
      job.body();
    } catch (...) {
      // Must stay inside the catch block, because panic_text rethrows the current exception to
      // read it.
      outcome = std::unexpected(panic_text(job.id));
    }
    // The answer goes back through a worker, as the command task awaits it there.
    auto then = std::move(job.then);
    // During shutdown spawn runs this on the present thread. The thread is still counted then, so
    // shutdown does not return before the answer is given.
    spawn([then = std::move(then), outcome = std::move(outcome)]() mutable { then(std::move(outcome)); });
    lock.lock();
  }
  --blocking_threads_;
  // Notified while the mutex is held, so shutdown cannot wake and let the object be destroyed in
  // the middle of this call.
  blocking_gone_.notify_all();
}

std::string quoted_message(std::string_view message) {
  std::string out = "\"";
  for (unsigned char c : message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string panic_text(std::uint64_t id) {
  try {
    // Rethrows the exception being handled so that the catches below can sort it by type. With
    // none in flight, this ends the program.
    throw;
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", id, quoted_message(e.what()));
  } catch (const std::string& s) {
    return fmt::format("task {} panicked with message {}", id, quoted_message(s));
  } catch (const char* s) {
    // A thrown null pointer is treated as an empty message, since a string view cannot be built
    // from null.
    return fmt::format("task {} panicked with message {}", id, quoted_message(s ? s : ""));
  } catch (...) {
    return fmt::format("task {} panicked", id);
  }
}

}  // namespace commands
