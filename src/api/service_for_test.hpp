// Shared fixture of the service-client tests: a moved home, the stand-in
// service with one signed-up photographer and one project, a client with a
// short time limit, and small JPEG files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/api_internal.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace testing_support {

// A minimal JPEG: start, a baseline frame header of the given size, end.
inline std::string tiny_jpeg(std::uint32_t width = 4, std::uint32_t height = 3, char fill = 'x') {
  std::string j = "\xFF\xD8";
  j += std::string("\xFF\xC0\x00\x11\x08", 5);
  j += static_cast<char>(height >> 8);
  j += static_cast<char>(height & 0xFF);
  j += static_cast<char>(width >> 8);
  j += static_cast<char>(width & 0xFF);
  j += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
  j += std::string(8, fill);
  j += "\xFF\xD9";
  return j;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token = service.sign_up_user();
    project = service.create_project(token, "Wedding");
    service.clear_requests();
  }

  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    auto p = dir / name;
    testing_support::write_file(p, bytes);
    return p;
  }
  // The one logged request (fails the test when there is not exactly one).
  json::Value only_request() {
    auto log = service.requests();
    EXPECT_EQ(log.size(), 1u) << log.dump();
    return log.empty() ? json::Value() : log[0];
  }

  testing_support::FakeHome home;
  testing_support::TempDir dir;
  testing_support::StandIn service;
  std::string token;
  std::string project;
  // For the calls that take a client: none of them waits a minute.
  api::ClientPtr limited_client = api::client_using({std::chrono::milliseconds(5000)}).value();
};

}  // namespace testing_support
