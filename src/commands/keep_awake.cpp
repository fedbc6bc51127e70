// Keep-awake through logind: an idle inhibitor in "block" mode, whose file
// descriptor holds the lock until it is closed.
#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "commands/handlers.hpp"

namespace commands {
namespace {

// Bounds the call when a bus answers slowly; a body must not stall on it.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

int take_inhibitor() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return -1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int fd = -1;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit") >= 0 &&
      sd_bus_message_append(call, "ssss", "idle", "moravend", "写真を送っています", "block") >= 0 &&
      sd_bus_call(bus, call, kCallTimeoutUsec, &error, &reply) >= 0) {
    int owned_by_reply = -1;
    if (sd_bus_message_read(reply, "h", &owned_by_reply) >= 0 && owned_by_reply >= 0)
      fd = ::fcntl(owned_by_reply, F_DUPFD_CLOEXEC, 3);
  }
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return fd;
}

}  // namespace

KeepAwake::KeepAwake() : fd_(take_inhibitor()) {}

KeepAwake::~KeepAwake() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace commands
