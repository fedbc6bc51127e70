// What only the service client's own files and tests use: the sign-in checks'
// client, the session store's parts, and the seam of the client's time limit
// (the programs never change it, tests shorten it).
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "api/api.hpp"

namespace api {

// What a service client is built from. client() uses a limit of 60 s and
// auth_client() one of 30 s; tests build clients with short limits so that no
// test waits a minute.
struct ClientSettings {
  std::chrono::milliseconds limit;
};
Result<ClientPtr> client_using(const ClientSettings& settings);

// The client of the sign-in checks (30 s).
Result<ClientPtr> auth_client();

// session.json in the data folder, which is created (0700) with its parents.
Result<std::filesystem::path> session_path();

// POST of an auth body; on success the new session is saved and returned.
Result<records::Session> post_auth(std::string_view api_base, std::string_view path, const json::Value& body);

// The signal text of a download refused with HTTP 402.
inline constexpr std::string_view kDeliveryLocked = "delivery_locked";

}  // namespace api
