// Drives one whole new shoot or one delivery run against a service (the
// stand-in on loopback in the benchmark) and prints what the run took: photos
// per second end to end and how the time splits between compression and
// upload, read from the progress reports' arrival times.
//
//   moravend-bench-run shoot   --api URL --folder DIR
//   moravend-bench-run deliver --api URL --folder DIR [--lanes N]
//
// Signs up (or in) a bench account; HOME should point at a scratch folder.
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api.hpp"
#include "deliver/deliver.hpp"
#include "json/json.hpp"
#include "process/process_internal.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Arrival time of the first and last report of each stage.
class StageClock {
 public:
  explicit StageClock(Clock::time_point start) : start_(start) {}
  void note(const records::ProgressEvent& e) {
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    std::lock_guard lock(mu_);
    auto [it, inserted] = spans_.try_emplace(e.stage, std::pair{t, t});
    if (!inserted) it->second.second = t;
  }
  std::pair<double, double> span(const std::string& stage) const {
    std::lock_guard lock(mu_);
    auto it = spans_.find(stage);
    return it == spans_.end() ? std::pair{0.0, 0.0} : it->second;
  }

 private:
  Clock::time_point start_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<double, double>> spans_;
};

std::string arg(int argc, char** argv, std::string_view name, std::string fallback = {}) {
  for (int i = 2; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return fallback;
}

api::Result<records::Session> bench_session(const std::string& base) {
  auto session = api::sign_in(base, "bench@example.com", "bench-password-1");
  if (session) return session;
  return api::sign_up(base, "bench@example.com", "bench-password-1", "Bench");
}

void print_figures(std::string_view mode, std::uint32_t photos, double total, const StageClock& clock) {
  // Compression ends with its last report; the uploads run from there to "done".
  const auto [c0, c1] = clock.span("compressing");
  const auto [d0, d1] = clock.span("done");
  (void)c0;
  (void)d0;
  const double compress = c1;
  const double upload = d1 - c1;
  fmt::print(
      "{{\"mode\":\"{}\",\"photos\":{},\"seconds\":{:.3f},\"photos_per_second\":{:.2f},"
      "\"compress_seconds\":{:.3f},\"upload_seconds\":{:.3f},\"compress_share\":{:.3f},"
      "\"upload_share\":{:.3f}}}\n",
      mode, photos, total, photos / total, compress, upload, compress / total, upload / total);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: moravend-bench-run shoot|deliver --api URL --folder DIR [--lanes N]\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string base = arg(argc, argv, "--api");
  const std::string folder = arg(argc, argv, "--folder");
  auto session = bench_session(base);
  if (!session) {
    fmt::print(stderr, "sign-in: {}\n", session.error());
    return 1;
  }

  const auto start = Clock::now();
  StageClock clock(start);
  records::ProgressSink sink = [&clock](records::ProgressEvent e) { clock.note(e); };

  if (mode == "shoot") {
    records::ProcessOptions options;
    options.folder = folder;
    options.title = "bench";
    options.photographer = "bench";
    options.api_base = base;
    options.token = session->token;
    auto result = process::process_project(options, sink);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
      fmt::print(stderr, "shoot: {}\n", result.error());
      return 1;
    }
    if (!result->failed.empty()) fmt::print(stderr, "shoot: {} photos failed\n", result->failed.size());
    print_figures(mode, result->photo_count, total, clock);
    return 0;
  }
  if (mode == "deliver") {
    auto project = api::create_project(base, session->token, "bench delivery", "bench", std::nullopt, 0, std::nullopt);
    if (!project) {
      fmt::print(stderr, "project: {}\n", project.error());
      return 1;
    }
    deliver::DeliveryOptions options;
    options.folder = folder;
    options.project_id = project->project_id;
    options.api_base = base;
    options.token = session->token;
    options.lanes = std::stoul(arg(argc, argv, "--lanes", "6"));
    auto result = deliver::run_delivery(options, sink);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
      fmt::print(stderr, "deliver: {}\n", result.error());
      return 1;
    }
    if (!result->failed.empty()) fmt::print(stderr, "deliver: {} failures\n", result->failed.size());
    print_figures(mode, result->delivered, total, clock);
    return 0;
  }
  std::fputs("unknown mode\n", stderr);
  return 2;
}
