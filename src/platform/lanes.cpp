// Worker threads whose exceptions become error texts: the upload lanes of a
// delivery and the download lanes of kept copies both run through here, so a
// thread that throws or cannot start is handled one way everywhere.
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace platform {

std::expected<void, std::string> catch_fault(const std::function<void()>& body, const FaultText& fault_text) {
  try {
    body();
  } catch (const std::exception& e) {
    return std::unexpected(fault_text(std::string_view(e.what())));
  } catch (...) {
    return std::unexpected(fault_text(std::nullopt));
  }
  return {};
}

std::expected<void, std::string> run_lanes(std::size_t lanes, const std::function<void()>& work,
                                           const FaultText& fault_text) {
  std::mutex fault_lock;
  std::optional<std::string> first_fault;  // guarded by fault_lock
  std::optional<std::string> start_fault;
  std::size_t started = 0;
  {
    std::vector<std::jthread> threads;
    const std::size_t count = std::max<std::size_t>(lanes, 1);
    threads.reserve(count);
    for (std::size_t lane = 0; lane < count; ++lane) {
      auto begun = catch_fault(
          [&] {
            threads.emplace_back([&] {
              auto done = catch_fault(work, fault_text);
              if (done) return;
              std::lock_guard lock(fault_lock);
              if (!first_fault) first_fault = std::move(done.error());
            });
          },
          fault_text);
      if (!begun) {
        start_fault = std::move(begun.error());
        break;
      }
      ++started;
    }
  }  // every lane joins here
  if (started == 0 && start_fault) return std::unexpected(std::move(*start_fault));
  if (first_fault) return std::unexpected(std::move(*first_fault));
  return {};
}

}  // namespace platform
