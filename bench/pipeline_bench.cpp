// Runs the photo pipeline over a list of photos on all cores, the way the new
// shoot and the delivery run do (one photo per oneTBB task, one decode per
// photo, both outputs from it), and prints photos per second and peak memory.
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

#include "process/process.hpp"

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
  if (mode == "newshoot") outputs = {{1800, 85, "p"}, {480, 70, "t"}};
  else if (mode == "delivery") outputs = {{3600, 85, "d"}, {480, 70, "dt"}};
  else return 2;
  std::uint32_t largest = 0;
  for (const auto& o : outputs) largest = std::max(largest, o.long_edge);

  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers));
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  tbb::parallel_for(std::size_t{0}, photos.size(), [&](std::size_t i) {
    try {
      auto image = process::decode_image(photos[i], process::DecodeOptions{.min_long_edge = largest});
      if (!image) {
        std::fprintf(stderr, "%s: %s\n", photos[i].c_str(), image.error().c_str());
        ++failed;
        return;
      }
      for (const auto& o : outputs) {
        const auto path = out_dir / fmt::format("{:04}_{}.jpg", i, o.suffix);
        if (auto w = process::resize_encode_write(*image, o.long_edge, o.quality, path); !w) {
          std::fprintf(stderr, "%s: %s\n", photos[i].c_str(), w.error().c_str());
          ++failed;
        }
      }
    } catch (...) {
      ++failed;
    }
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s photos=%zu seconds=%.2f photos_per_second=%.2f peak_rss_mib=%.0f failed=%d\n", mode.c_str(),
              photos.size(), seconds, photos.size() / seconds, usage.ru_maxrss / 1024.0, failed.load());
  return failed.load() == 0 ? 0 : 1;
}
