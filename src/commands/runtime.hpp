// The async runtime of the command tasks: a fixed set of worker threads (one
// per core) for extraction, waits and answers, started by the first job, and
// a pool for blocking work that grows on demand up to a limit and lets idle
// threads end. Tasks are numbered from one process-wide counter; a body that
// throws never escapes, its task's failure text is the outcome instead. Each
// application handle has one (App::runtime): the desktop program makes its
// own at start-up, and every HeadlessApp carries one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace commands {

// The outcome of a blocking body: its value, or the runtime's failure text
// ("task {} panicked with message {}", "task {} panicked", "task {} was cancelled").
template <class T>
using TaskOutcome = std::expected<T, std::string>;

class Runtime {
 public:
  struct Limits {
    unsigned workers = 0;  // 0: one per core
    std::size_t max_blocking = 512;
    std::chrono::milliseconds idle_end{10000};
  };

  // No thread starts before the first job.
  explicit Runtime(Limits limits);
  // Cancels what has not started, waits for what runs.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A new task number.
  static std::uint64_t next_task_id();

  // Runs job on a worker thread. After shutdown the job runs on the caller.
  void spawn(std::function<void()> job);

  // Runs body on the blocking pool as task id, then hands its outcome to then
  // on a worker. A body that throws gives the failure text; a body that never
  // started before shutdown gives "task {} was cancelled".
  void spawn_blocking(std::uint64_t id, std::function<void()> body, std::function<void(TaskOutcome<void>)> then);

  // Blocking threads alive now (for tests).
  std::size_t blocking_threads();

  // Stops taking work: queued blocking tasks are answered as cancelled, the
  // threads end once their current job is done.
  void shutdown();

 private:
  struct BlockingJob {
    std::uint64_t id;
    std::function<void()> body;
    std::function<void(TaskOutcome<void>)> then;
  };
  // REQUIRES: mutex_ held.
  void start_workers();
  void worker_loop();
  void blocking_loop();

  Limits limits_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable blocking_ready_;
  std::condition_variable blocking_gone_;
  bool stopping_ = false;
  std::deque<std::function<void()>> jobs_;
  std::deque<BlockingJob> blocking_jobs_;
  std::size_t blocking_threads_ = 0;
  std::size_t blocking_idle_ = 0;
  std::vector<std::thread> workers_;
};

// The failure text of a body that ended with the exception in flight. Call
// from inside a catch block.
std::string panic_text(std::uint64_t id);

// A message as "\"...\"" with quotes, backslashes and control characters escaped.
std::string quoted_message(std::string_view message);

}  // namespace commands
