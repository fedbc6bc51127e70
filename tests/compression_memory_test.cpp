// A folder of hostile photos through the built program, under a memory limit:
// sixteen copies of a 158-byte TIFF, named .jpg, that declares a 12288 x 10240
// YCbCr picture and whose data is cut off. Each copy costs its decode the
// whole output; the workers of a run take turns within one memory budget, so
// the program's peak stays far below sixteen of them, and every copy fails
// with the decoder's own text rather than for want of memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "json/json.hpp"
#include "process/images_for_test.hpp"
#include "support/program.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace {

using testing_support::Program;

constexpr std::uint64_t kGiB = 1ull << 30;
// The most the program's data may grow to: a run that decoded all sixteen at
// once would fail on it.
constexpr rlim_t kDataLimit = 3 * kGiB;
// The peak allowed for the run.
constexpr std::uint64_t kPeakLimit = 2 * kGiB;
// The libtiff text of a strip that is cut off.
constexpr std::string_view kCutOffText = "Read error";

TEST(CompressionMemory, SixteenHostilePhotosStayWithinTheRunsBudget) {
  testing_support::FakeHome home;
  testing_support::StandIn service;
  testing_support::TempDir dir;
  const auto folder = dir.path() / "photos";
  std::filesystem::create_directories(folder);
  const std::string hostile = testing_support::tiff_declaring(12288, 10240, 3, 8, 1, 6);
  ASSERT_EQ(hostile.size(), 158u);
  for (int i = 0; i < 16; ++i) testing_support::write_file(folder / fmt::format("IMG_{:02}.jpg", i), hostile);

  ASSERT_EQ(
      Program({"login", "--api", service.base(), "--email", "p@example.com", "--password", "pw-12345", "--signup"})
          .wait()
          .code,
      0);
  auto session = api::load_session();
  ASSERT_TRUE(session);
  const std::string project = service.create_project(session->token);

  // Each run's output shows every copy failing on its data.
  const auto every_copy_fails_on_its_data = [&](const testing_support::Outcome& o) {
    if (o.code == 0) {
      const json::Value failed = json::parse_value(o.out).value()["failed"];
      EXPECT_EQ(failed.size(), 16u) << o.out;
      for (const auto& pair : failed)
        EXPECT_NE(pair[1].get<std::string>().find(kCutOffText), std::string::npos) << o.out;
    } else {
      EXPECT_NE(o.err.find("全 16 枚の圧縮に失敗しました"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(kCutOffText), std::string::npos) << o.err;
    }
  };
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"new shoot", {"compress-upload", "--folder", folder.string(), "--title", "T"}, 1},
      {"delivery", {"deliver", "--folder", folder.string(), "--project", project}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--api", service.base()});
    Program run(args);
    ASSERT_GT(run.pid(), 0) << c.name;
    const rlimit data{kDataLimit, kDataLimit};
    ASSERT_EQ(prlimit(run.pid(), RLIMIT_DATA, &data, nullptr), 0) << c.name;
    rusage usage{};
    auto outcome = run.wait_for(std::chrono::minutes(5), usage);
    ASSERT_TRUE(outcome) << c.name << ": still running after five minutes";
    EXPECT_EQ(outcome->code, c.code) << c.name << ": " << outcome->err;
    every_copy_fails_on_its_data(*outcome);
    const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    EXPECT_LE(peak, kPeakLimit) << c.name << ": peak of " << (peak >> 20) << " MiB";
  }
}

}  // namespace
