/*
 * Gives tests a private message bus and a small login service on it. SystemBus starts the daemon
 * and points the environment at its socket; FakeLogind connects to the address it is given and
 * answers Inhibit calls from its own thread. Each call gets the write end of a new pipe while the
 * read end stays here, so a lock counts as held until the last copy of its write end closes. The
 * mutex guards the inhibitor list, which the bus thread fills and the test reads.
 */
#include "support/system_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/helper_process.hpp"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

void check(int r) {
  if (r < 0) throw std::runtime_error("sd-bus: " + std::string(std::strerror(-r)));
}

}  // namespace

SystemBus::SystemBus() {
  address_ = "unix:path=" + (dir_.path() / "bus").string();
  auto started = start_helper({"dbus-daemon", "--session", "--address=" + address_, "--nofork", "--print-address"}, 1);
  pid_ = started.pid;
  if (started.lines[0].empty()) {
    stop_helper(pid_);
    throw std::runtime_error("dbus-daemon did not start");
  }
  env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_);
}

SystemBus::~SystemBus() { stop_helper(pid_); }

FakeLogind::FakeLogind(const std::string& address) {
  // Static because sd-bus keeps using the table after registration.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  check(sd_bus_new(&bus_));
  check(sd_bus_set_address(bus_, address.c_str()));
  check(sd_bus_set_bus_client(bus_, 1));
  check(sd_bus_start(bus_));
  check(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kVtable,
                                 this));
  check(sd_bus_request_name(bus_, "org.freedesktop.login1", 0));
  // The thread starts after all setup calls, and the destructor joins it before closing bus_, so
  // the connection is never used from two threads at once.
  thread_ = std::thread([this] {
    while (!stop_) {
      int r = sd_bus_process(bus_, nullptr);
      if (r > 0) continue;
      if (r < 0) break;
      // The wait is in microseconds: at most 50 ms pass before stop_ is looked at again.
      sd_bus_wait(bus_, 50'000);
    }
  });
}

FakeLogind::~FakeLogind() {
  stop_ = true;
  thread_.join();
  sd_bus_flush_close_unref(bus_);
  for (auto& i : inhibitors_) ::close(i.read_end);
}

std::vector<FakeLogind::Inhibitor> FakeLogind::inhibitors() {
  std::lock_guard lock(mutex_);
  return inhibitors_;
}

int FakeLogind::held() {
  int n = 0;
  for (const auto& i : inhibitors()) {
    pollfd p{i.read_end, POLLIN, 0};
    // An open write end with nothing written makes poll return 0; once it is closed, poll reports
    // the hang-up and returns 1.
    if (::poll(&p, 1, 0) == 0) ++n;
  }
  return n;
}

// True at once when no inhibitor was ever taken, so a test must check separately that one was.
bool FakeLogind::all_released() {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (held() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int FakeLogind::inhibit(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
  auto* self = static_cast<FakeLogind*>(self_ptr);
  const char *what, *who, *why, *mode;
  int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int fds[2];
  // Close-on-exec keeps programs started meanwhile from inheriting the write end and making the
  // lock look held.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
  {
    std::lock_guard lock(self->mutex_);
    self->inhibitors_.push_back({what, who, why, mode, fds[0]});
  }
  // The reply carries a duplicate of the descriptor, so the local write end has to be closed
  // afterwards or the lock would never appear released.
  r = sd_bus_reply_method_return(m, "h", fds[1]);
  ::close(fds[1]);
  return r;
}

}  // namespace testing_support
