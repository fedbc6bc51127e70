// Runs the photo pipeline over a list of photos on all cores, the way the new
// shoot and the delivery run do (one photo per oneTBB task, one whole decode
// per photo, both outputs from it through write_two_outputs), and prints
// photos per second, CPU seconds per photo and peak memory.
//
// With --stages it makes the same files step by step instead and also prints
// the thread CPU seconds per photo of each step: decode (which turns the photo
// upright as its rows arrive, so it is also given apart for turned and upright
// photos), the two resizes, the two encodes, and the rest (reading, EXIF,
// writing).
//
//   moravend-bench [--stages] (newshoot|delivery) OUT_DIR WORKERS PHOTO...
#include <fmt/format.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "process/decoders.hpp"
#include "process/process_internal.hpp"
#include "process/resize_internal.hpp"

namespace {

struct Output {
  std::uint32_t long_edge;
  float quality;
  const char* suffix;
};

// The steps of one photo, in the order write_two_outputs takes them.
enum Stage { kDecode, kResizeThumb, kEncodeThumb, kResizeMain, kEncodeMain, kRest, kStages };
constexpr std::array<const char*, kStages> kStageNames = {"decode",      "resize thumbnail", "encode thumbnail",
                                                          "resize main", "encode main",      "read, EXIF, write"};

std::int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct StageTimes {
  std::array<std::atomic<std::int64_t>, kStages> ns{};
  // Decode time apart for photos stored on their side and for upright ones.
  std::atomic<int> turned{0}, upright{0};
  std::atomic<std::int64_t> decode_ns_turned{0}, decode_ns_upright{0};
};

// One photo through the pipeline's steps, each timed on the thread's CPU clock.
process::Result<void> staged_photo(const std::filesystem::path& photo, const Output (&outputs)[2],
                                   const std::filesystem::path (&paths)[2], StageTimes& times) {
  std::int64_t mark = thread_cpu_ns();
  const auto lap = [&](Stage stage) {
    const std::int64_t now = thread_cpu_ns();
    times.ns[stage] += now - mark;
    mark = now;
    return now;
  };
  auto file = platform::read_file(photo);
  if (!file) return std::unexpected(file.error().message());
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
  lap(kRest);
  const auto exif = process::read_exif_bytes(bytes);
  const std::uint16_t orientation = exif && exif->orientation ? *exif->orientation : 1;
  lap(kRest);
  const std::int64_t before = mark;
  auto image = process::detail::decode_jpeg(bytes, {orientation, nullptr});
  if (!image) return std::unexpected(image.error());
  const std::int64_t decoded = lap(kDecode) - before;
  if (orientation >= 5) {
    ++times.turned;
    times.decode_ns_turned += decoded;
  } else {
    ++times.upright;
    times.decode_ns_upright += decoded;
  }
  for (int o : {1, 0}) {  // the thumbnail first, as write_two_outputs does
    auto resized = process::detail::resize_decoded(*image, outputs[o].long_edge);
    if (!resized) return std::unexpected(resized.error());
    lap(o == 0 ? kResizeMain : kResizeThumb);
    auto jpeg = process::encode_jpeg(resized->width, resized->height, resized->pixels, outputs[o].quality,
                                     image->icc_profile);
    if (!jpeg) return std::unexpected(jpeg.error());
    lap(o == 0 ? kEncodeMain : kEncodeThumb);
    const std::string_view out(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    if (auto ec = platform::write_file(paths[o], out)) return std::unexpected(ec.message());
    lap(kRest);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const bool stages = argc > 1 && std::string(argv[1]) == "--stages";
  if (stages) {
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: moravend-bench [--stages] (newshoot|delivery) OUT_DIR WORKERS PHOTO...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path out_dir = argv[2];
  const int workers = std::stoi(argv[3]);
  std::vector<std::filesystem::path> photos(argv + 4, argv + argc);
  Output outputs[2];
  if (mode == "newshoot") {
    outputs[0] = {1800, 85, "p"};
    outputs[1] = {480, 70, "t"};
  } else if (mode == "delivery") {
    outputs[0] = {3600, 85, "d"};
    outputs[1] = {480, 70, "dt"};
  } else {
    return 2;
  }
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers));
  std::atomic<int> failed{0};
  process::MemoryBudget budget(process::kRunMemoryBudget);  // one per run, as the runs have
  StageTimes times;
  const auto start = std::chrono::steady_clock::now();
  tbb::parallel_for(std::size_t{0}, photos.size(), [&](std::size_t i) {
    try {
      const std::filesystem::path paths[2] = {out_dir / fmt::format("{:04}_{}.jpg", i, outputs[0].suffix),
                                              out_dir / fmt::format("{:04}_{}.jpg", i, outputs[1].suffix)};
      process::Result<void> done;
      if (stages) {
        done = staged_photo(photos[i], outputs, paths, times);
      } else if (auto files = process::write_two_outputs(photos[i], {outputs[0].long_edge, outputs[0].quality, paths[0]},
                                                         {outputs[1].long_edge, outputs[1].quality, paths[1]}, budget);
                 !files) {
        done = std::unexpected(files.error());
      }
      if (!done) {
        std::fprintf(stderr, "%s: %s\n", photos[i].c_str(), done.error().c_str());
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
  const double n = static_cast<double>(photos.size());
  std::printf(
      "%s photos=%zu seconds=%.2f photos_per_second=%.2f cpu_seconds_per_photo=%.3f peak_rss_mib=%.0f failed=%d\n",
      mode.c_str(), photos.size(), seconds, n / seconds, cpu / n, usage.ru_maxrss / 1024.0, failed.load());
  if (stages) {
    double total = 0;
    for (int s = 0; s < kStages; ++s) {
      const double per_photo = static_cast<double>(times.ns[s].load()) / 1e9 / n;
      total += per_photo;
      std::printf("  %-18s %.4f thread CPU s/photo\n", kStageNames[s], per_photo);
    }
    const auto per = [](const std::atomic<std::int64_t>& ns, int count) {
      return count > 0 ? static_cast<double>(ns.load()) / 1e9 / count : 0.0;
    };
    std::printf("  %-18s %.4f thread CPU s per turned photo (%d), %.4f per upright one (%d)\n", "decode",
                per(times.decode_ns_turned, times.turned), times.turned.load(),
                per(times.decode_ns_upright, times.upright), times.upright.load());
    std::printf("  %-18s %.4f thread CPU s/photo (user and system: %.3f)\n", "all steps", total, cpu / n);
  }
  return failed.load() == 0 ? 0 : 1;
}
