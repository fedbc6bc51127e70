// A private D-Bus daemon standing in for the system bus, and a fake logind on
// it that hands out one pipe per inhibitor, so that a test sees every
// keep-awake lock being taken and released.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "support/testing.hpp"

namespace testing_support {

// dbus-daemon on a socket in a temp folder, named by DBUS_SYSTEM_BUS_ADDRESS
// for the life of the object and ended by its pid.
class SystemBus {
 public:
  SystemBus();
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
  ScopedEnv env_;  // restored before the daemon ends
};

// org.freedesktop.login1 with just Inhibit, served from a thread of the test.
class FakeLogind {
 public:
  struct Inhibitor {
    std::string what, who, why, mode;
    int read_end;
  };

  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  std::vector<Inhibitor> inhibitors();
  // Inhibitors whose descriptor is still open somewhere.
  int held();
  // Waits until every inhibitor was released; false after the deadline.
  bool all_released();

 private:
  static int inhibit(sd_bus_message* m, void* self_ptr, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Inhibitor> inhibitors_;
};

}  // namespace testing_support
