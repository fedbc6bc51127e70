// Runs the photo pipeline over a list of photos on all cores, the way the new
// shoot and the delivery run do (one photo per oneTBB task, one whole decode
// per photo, both outputs from it through write_two_outputs), and prints
// photos per second, CPU seconds per photo and peak memory.
//
//   moravend-bench (newshoot|delivery) OUT_DIR WORKERS PHOTO...
#include <fmt/format.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "process/process_internal.hpp"

namespace {

struct Output {
  std::uint32_t long_edge;
  float quality;
  const char* suffix;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: moravend-bench (newshoot|delivery) OUT_DIR WORKERS PHOTO...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path out_dir = argv[2];
  const int workers = std::stoi(argv[3]);
  std::vector<std::filesystem::path> photos(argv + 4, argv + argc);
  std::vector<Output> outputs;
  if (mode == "newshoot")
    outputs = {{1800, 85, "p"}, {480, 70, "t"}};
  else if (mode == "delivery")
    outputs = {{3600, 85, "d"}, {480, 70, "dt"}};
  else
    return 2;
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers));
  std::atomic<int> failed{0};
  process::MemoryBudget budget(process::kRunMemoryBudget);  // one per run, as the runs have
  const auto start = std::chrono::steady_clock::now();
  tbb::parallel_for(std::size_t{0}, photos.size(), [&](std::size_t i) {
    try {
      const auto path = [&](const Output& o) { return out_dir / fmt::format("{:04}_{}.jpg", i, o.suffix); };
      auto files = process::write_two_outputs(photos[i], {outputs[0].long_edge, outputs[0].quality, path(outputs[0])},
                                              {outputs[1].long_edge, outputs[1].quality, path(outputs[1])}, budget);
      if (!files) {
        std::fprintf(stderr, "%s: %s\n", photos[i].c_str(), files.error().c_str());
        ++failed;
      }
    } catch (...) {
      ++failed;
    }
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu =
      usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  std::printf(
      "%s photos=%zu seconds=%.2f photos_per_second=%.2f cpu_seconds_per_photo=%.3f peak_rss_mib=%.0f failed=%d\n",
      mode.c_str(), photos.size(), seconds, photos.size() / seconds, cpu / photos.size(), usage.ru_maxrss / 1024.0,
      failed.load());
  return failed.load() == 0 ? 0 : 1;
}
