// Times the QR picture, which is rendered on the window's thread while the UI
// waits: milliseconds per picture for share links of several symbol versions,
// the data URL the UI receives, and each step of a render on its own (symbol,
// canvas, logo scaling, compositing, PNG encoding) so that a change can be
// placed. The PNG size of each picture is reported as a counter.
//
//   build/bench/moravend-qr-bench --benchmark_repetitions=7
//       [--benchmark_report_aggregates_only=true] [--benchmark_filter=picture]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qr/qr.hpp"
#include "qr/qr_internal.hpp"

namespace {

struct Link {
  const char* name;
  std::string text;
};

// A short link (version 2), share links (versions 4, 5 and 7), a long one
// (version 14) and the longest text a symbol holds (version 40).
const std::vector<Link>& links() {
  static const std::vector<Link> all = {
      {"v2", "https://a"},
      {"v4_share_link", "https://moravend.example/s/AbC1"},
      {"v5_share_link", "https://moravend.example/s/AbC123xY"},
      {"v7_share_link", "https://moravend.example/share/project/prj_00000042/AbC123xYz"},
      {"v14_long_link", "https://moravend.example/share/" + std::string(150, 'k')},
      {"v40_longest", std::string(1273, 'a')},
  };
  return all;
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void each_link(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < links().size(); ++i) b->Arg(static_cast<std::int64_t>(i));
  b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);
}

const Link& link_of(benchmark::State& state) {
  const Link& link = links()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(link.name);
  return link;
}

void picture(benchmark::State& state) {
  const Link& link = link_of(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = qr::render_png(link.text);
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void data_url(benchmark::State& state) {
  const Link& link = link_of(state);
  for (auto _ : state) {
    auto url = qr::png_data_url(link.text);
    if (!url) {
      state.SkipWithError(url.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(url);
  }
}

// The steps of render_png, each on the inputs the step before gives.
struct Steps {
  qr::detail::Symbol symbol;
  qr::detail::Layout layout;
  qr::detail::Rgba logo;
  qr::detail::Rgba scaled;
  qr::detail::Rgba canvas;  // modules, plate and logo: what the PNG encoder gets
};

Steps steps_for(const std::string& text) {
  Steps s;
  s.symbol = qr::detail::encode(text).value();
  s.layout = qr::detail::layout_for(s.symbol.size);
  s.logo = qr::detail::decode_png_rgba(qr::logo_png()).value();
  s.scaled = qr::detail::resize_logo(s.logo, static_cast<std::uint32_t>(s.layout.logo)).value();
  s.canvas = qr::detail::draw_symbol(s.symbol, s.layout);
  const auto at = static_cast<std::uint32_t>(s.layout.logo_at);
  qr::detail::composite_over(s.canvas, s.scaled, at, at);
  return s;
}

void step_symbol(benchmark::State& state) {
  const Link& link = link_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(qr::detail::encode(link.text));
}

void step_canvas(benchmark::State& state) {
  const Steps s = steps_for(link_of(state).text);
  for (auto _ : state) benchmark::DoNotOptimize(qr::detail::draw_symbol(s.symbol, s.layout));
}

void step_logo_scale(benchmark::State& state) {
  const Steps s = steps_for(link_of(state).text);
  for (auto _ : state)
    benchmark::DoNotOptimize(qr::detail::resize_logo(s.logo, static_cast<std::uint32_t>(s.layout.logo)));
}

void step_composite(benchmark::State& state) {
  const Steps s = steps_for(link_of(state).text);
  qr::detail::Rgba canvas = qr::detail::draw_symbol(s.symbol, s.layout);
  const auto at = static_cast<std::uint32_t>(s.layout.logo_at);
  for (auto _ : state) {
    // The same logo pixels every round, so every round does the same work.
    qr::detail::composite_over(canvas, s.scaled, at, at);
    benchmark::ClobberMemory();
  }
}

void step_png(benchmark::State& state) {
  const Steps s = steps_for(link_of(state).text);
  for (auto _ : state) benchmark::DoNotOptimize(qr::detail::encode_png_rgba(s.canvas));
}

BENCHMARK(picture)->Apply(each_link);
BENCHMARK(data_url)->Apply(each_link);
BENCHMARK(step_symbol)->Apply(each_link);
BENCHMARK(step_canvas)->Apply(each_link);
BENCHMARK(step_logo_scale)->Apply(each_link);
BENCHMARK(step_composite)->Apply(each_link);
BENCHMARK(step_png)->Apply(each_link);

}  // namespace

BENCHMARK_MAIN();
