// Keep-awake against a real D-Bus daemon: a private bus stands in for the
// system bus, and the test serves a fake logind on it that hands out one pipe
// per inhibitor, so that it sees every lock being released.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <systemd/sd-bus.h>

#include "commands/test_calls.hpp"
#include "support/helper_process.hpp"
#include "support/testing.hpp"

namespace commands {
namespace {

// dbus-daemon on a socket in a temp folder, ended by its pid.
class PrivateBus {
 public:
  PrivateBus() {
    address_ = "unix:path=" + (dir_.path() / "bus").string();
    auto started = testing_support::start_helper(
        {"dbus-daemon", "--session", "--address=" + address_, "--nofork", "--print-address"}, 1);
    pid_ = started.pid;
    if (started.lines[0].empty()) {
      testing_support::stop_helper(pid_);
      throw std::runtime_error("dbus-daemon did not start");
    }
  }
  ~PrivateBus() { testing_support::stop_helper(pid_); }
  const std::string& address() const { return address_; }

 private:
  testing_support::TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// org.freedesktop.login1 with just Inhibit, served from a thread of the test.
class FakeLogind {
 public:
  struct Inhibitor {
    std::string what, who, why, mode;
    int read_end;
  };

  explicit FakeLogind(const std::string& address) {
    check(sd_bus_new(&bus_));
    check(sd_bus_set_address(bus_, address.c_str()));
    check(sd_bus_set_bus_client(bus_, 1));
    check(sd_bus_start(bus_));
    check(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   kVtable, this));
    check(sd_bus_request_name(bus_, "org.freedesktop.login1", 0));
    thread_ = std::thread([this] {
      while (!stop_) {
        int r = sd_bus_process(bus_, nullptr);
        if (r > 0) continue;
        if (r < 0) break;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeLogind() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    for (auto& i : inhibitors_) ::close(i.read_end);
  }

  std::vector<Inhibitor> inhibitors() {
    std::lock_guard lock(mutex_);
    return inhibitors_;
  }
  // Inhibitors whose descriptor is still open somewhere.
  int held() {
    int n = 0;
    for (const auto& i : inhibitors()) {
      pollfd p{i.read_end, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) ++n;
    }
    return n;
  }
  // Waits until every inhibitor was released; false after the deadline.
  bool all_released() {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (held() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  static void check(int r) {
    if (r < 0) throw std::runtime_error("sd-bus: " + std::string(strerror(-r)));
  }
  static int inhibit(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(self_ptr);
    const char *what, *who, *why, *mode;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard lock(self->mutex_);
      self->inhibitors_.push_back({what, who, why, mode, fds[0]});
    }
    r = sd_bus_reply_method_return(m, "h", fds[1]);
    ::close(fds[1]);
    return r;
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Inhibitor> inhibitors_;
};

class KeepAwakeTest : public ::testing::Test {
 protected:
  PrivateBus bus_;
  testing_support::ScopedEnv env_;
  void SetUp() override { env_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_.address()); }
};

TEST_F(KeepAwakeTest, TakesAnIdleBlockInhibitorReleasedOnEveryWayOut) {
  FakeLogind logind(bus_.address());
  HeadlessApp app;
  struct Case {
    std::string label;
    std::function<Answer()> after_taking;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"success", [] { return Answer("null"); }, true},
      {"error", [] { return Answer(std::unexpected(std::string("納品に失敗"))); }, false},
      {"exception", []() -> Answer { throw std::runtime_error("boom"); }, false},
  };
  for (const auto& c : cases) {
    int held_inside = -1;
    auto answer = run_body(app, [&]() -> Answer {
      KeepAwake awake;
      held_inside = logind.held();
      return c.after_taking();
    });
    EXPECT_EQ(answer.has_value(), c.succeeds) << c.label;
    EXPECT_EQ(held_inside, 1) << c.label;
    EXPECT_TRUE(logind.all_released()) << c.label;
  }
  // The next body works as before.
  EXPECT_EQ(run_body(app, [] { return Answer(KeepAwake().active() ? "true" : "false"); }), Answer("true"));

  auto inhibitors = logind.inhibitors();
  ASSERT_EQ(inhibitors.size(), 4u);
  for (const auto& i : inhibitors) {
    EXPECT_EQ(i.what, "idle");
    EXPECT_EQ(i.mode, "block");
    EXPECT_EQ(i.who, "moravend");
    EXPECT_FALSE(i.why.empty());
  }
}

TEST_F(KeepAwakeTest, TwoBodiesHoldTwoLocks) {
  FakeLogind logind(bus_.address());
  HeadlessApp app;
  Meeting both_taken(2), both_counted(2);
  std::atomic<int> seen_max{0};
  auto body = [&] {
    KeepAwake awake;
    both_taken.arrive_and_wait();
    seen_max = std::max(seen_max.load(), logind.held());
    both_counted.arrive_and_wait();
    return Answer("null");
  };
  auto first = std::async(std::launch::async, [&] { return run_body(app, body); });
  auto second = run_body(app, body);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second);
  EXPECT_EQ(seen_max.load(), 2);
  EXPECT_TRUE(logind.all_released());
}

TEST_F(KeepAwakeTest, WithoutLogindOrBusNothingIsHeld) {
  // The bus runs, but nobody owns the logind name.
  EXPECT_FALSE(KeepAwake().active());
  env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/moravend-test-bus");
  EXPECT_FALSE(KeepAwake().active());
}

}  // namespace
}  // namespace commands
