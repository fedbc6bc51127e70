// Seams of the service client that only tests turn: the programs never change
// them, so they stay out of the public header.
#pragma once

#include <chrono>

#include "api/api.hpp"

namespace api {

// What a service client is built from. client() uses a limit of 60 s and
// auth_client() one of 30 s; tests build clients with short limits so that no
// test waits a minute.
struct ClientSettings {
  std::chrono::milliseconds limit;
};
Result<ClientPtr> client_using(const ClientSettings& settings);

}  // namespace api
