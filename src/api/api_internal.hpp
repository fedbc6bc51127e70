// Seams of the service client that only tests turn: the programs never change
// them, so they stay out of the public header.
#pragma once

#include <chrono>

#include "api/api.hpp"

namespace api {

// Time limits of the two clients of client() and auth_client(). The programs
// keep the defaults; tests shorten them so that no test waits a minute. A
// change reaches clients made after it.
struct TimeLimits {
  std::chrono::milliseconds service{60000};
  std::chrono::milliseconds auth{30000};
};
void set_time_limits(TimeLimits limits);
TimeLimits time_limits();

}  // namespace api
