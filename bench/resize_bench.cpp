// Times the Lanczos3 resize alone on the pipeline's shapes: a 24 MP photo,
// landscape and portrait, to the delivery size (3600), the preview (1800) and
// the thumbnail (480). Prints, per shape, the thread CPU milliseconds of one
// resize (min and median over the repeats) and a checksum of the output, so
// two builds can be compared for speed and for identical bytes at once. The
// last two shapes time each pass of the delivery size on its own.
//
//   moravend-resize-bench [REPEATS [FILTER [TARGET]]]
//     REPEATS  default 9
//     FILTER   keeps the shapes whose name contains it ("" for all)
//     TARGET   runs the SIMD target of that name (AVX3, AVX2, SSE4, SSSE3,
//              SCALAR or EMU128, as built and as the processor has them)
//              instead of the best one
#include <fmt/format.h>
#include <hwy/targets.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "process/resize_internal.hpp"

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A gradient under noise, as a photo's pixels look to the filter.
std::vector<std::uint8_t> photo_pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 3);
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const int base = c == 0 ? x * 255 / w : c == 1 ? y * 255 / h : (x + y) * 127 / (w + h);
        p[(std::size_t{y} * w + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp<int>(base + (seed >> 27) - 16, 0, 255));
      }
    }
  }
  return p;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::stoi(argv[1])) : 9;
  const std::string filter = argc > 2 ? argv[2] : "";
  if (argc > 3) {
    std::int64_t chosen = 0;
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
      if (argv[3] == std::string(hwy::TargetName(target))) chosen = target;
    }
    if (chosen == 0) {
      fmt::print(stderr, "no SIMD target {} here\n", argv[3]);
      return 2;
    }
    hwy::SetSupportedTargetsForTest(chosen);
  }
  struct Shape {
    const char* name;
    std::uint32_t w, h, out_w, out_h;
  } shapes[] = {
      {"landscape 6000x4000 -> 3600x2400", 6000, 4000, 3600, 2400},
      {"landscape 6000x4000 -> 1800x1200", 6000, 4000, 1800, 1200},
      {"landscape 6000x4000 -> 480x320", 6000, 4000, 480, 320},
      {"portrait 4000x6000 -> 2400x3600", 4000, 6000, 2400, 3600},
      {"portrait 4000x6000 -> 320x480", 4000, 6000, 320, 480},
      {"down only 6000x4000 -> 6000x2400", 6000, 4000, 6000, 2400},
      {"across only 6000x4000 -> 3600x4000", 6000, 4000, 3600, 4000},
  };
  std::vector<std::uint8_t> landscape, portrait;
  for (const auto& s : shapes) {
    if (s.name == nullptr || std::string(s.name).find(filter) == std::string::npos) continue;
    auto& src = s.w > s.h ? landscape : portrait;
    if (src.empty()) src = photo_pixels(s.w, s.h);
    std::vector<std::uint8_t> out(std::size_t{s.out_w} * s.out_h * 3);
    process::detail::resample_rgb8(src.data(), s.w, s.h, s.out_w, s.out_h, out.data());  // warms the scratch
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
      const double t0 = thread_cpu_ms();
      process::detail::resample_rgb8(src.data(), s.w, s.h, s.out_w, s.out_h, out.data());
      ms.push_back(thread_cpu_ms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    fmt::print("{:<34} min {:7.2f} ms  median {:7.2f} ms  output {:016x}\n", s.name, ms.front(), ms[ms.size() / 2],
               fnv1a(out));
  }
  return 0;
}
