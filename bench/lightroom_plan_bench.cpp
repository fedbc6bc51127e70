// The delivery plan's comparison step alone, on an answer held in memory:
// N catalogue photos against N service deliveries and N kept photos. The stem
// sets and maps are hashed, so the time should grow linearly with N.
//
//   build/bench/moravend-lightroom-plan-bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"

namespace {

struct Scene {
  lightroom_classic::ListAnswer answer;
  std::vector<lightroom_classic::KeepEntry> keep;
  json::Value deliveries;
};

// Photos IMG_0..N-1 in the catalogue; the first half delivered at a fixed time
// (a quarter of them edited since), the second half delivered under other
// names; kept photos cover every other catalogue stem plus as many unknown ones.
Scene make_scene(std::size_t n) {
  Scene s;
  s.answer.source = "collection";
  s.deliveries = json::Value{{"deliveries", json::Value::array()}};
  auto& delivered = s.deliveries["deliveries"];
  for (std::size_t i = 0; i < n; ++i) {
    const bool edited = i % 4 == 0;
    s.answer.photos.push_back({fmt::format("uuid-{}", i), fmt::format("IMG_{:05}.CR2", i),
                               edited ? 1714600000 : 1714500000, fmt::format("fp-{}", i), i % 50 != 0});
    const std::string delivered_name = i < n / 2 ? fmt::format("IMG_{:05}.jpg", i) : fmt::format("OLD_{:05}.jpg", i);
    delivered.push_back({{"original_filename", delivered_name}, {"created_at", "2024-05-01T10:20:30.5+09:00"}});
    const std::string kept_name = i % 2 == 0 ? fmt::format("IMG_{:05}.JPG", i) : fmt::format("GONE_{:05}.JPG", i);
    s.keep.push_back({nullptr, kept_name});
  }
  return s;
}

void compare(benchmark::State& state) {
  const Scene scene = make_scene(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto plan = lightroom_classic::compare_with_catalogue(scene.answer, scene.keep, scene.deliveries, std::nullopt);
    benchmark::DoNotOptimize(plan);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(compare)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
