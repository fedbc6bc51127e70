// Reading JSON text, in MB/s per document shape, through the generic value
// reader and, for the two record shapes, through the strict record reader:
//   service_reply   a compact project list, as the service sends it: objects of
//                   many short strings, small integers and booleans
//   manifest        a pretty selection manifest, as written to selection.json
//   long_strings    comments of a few kilobytes mixing Japanese, ASCII, escapes
//                   (\n, \", \u00e9, surrogate pairs) and raw four-byte UTF-8
//   deep_numbers    arrays nested 48 deep, integers and fractions at every level
//   flat_object     one object of many members, keys not in sorted order
// Each shape at 1x, 2x and 4x its base size; the fitted complexity (and its
// RMS) tells whether time grows with the size alone. The reads are timed
// without releasing what they built; release_* times that part on its own
// (nlohmann::json frees node by node).
//
//   build/bench/moravend-json-bench --benchmark_repetitions=7
//       [--benchmark_report_aggregates_only=true] [--benchmark_filter=generic]
#include <benchmark/benchmark.h>

#include <iterator>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "json/json.hpp"
#include "records/records.hpp"

namespace {

std::string project_list(int count) {
  records::ProjectList list;
  for (int i = 0; i < count; ++i) {
    records::ProjectSummary p;
    p.project_id = fmt::format("prj_{:08}", i);
    p.code = fmt::format("C{:06}", i);
    p.title = fmt::format("結婚式 {} – Garden reception", i);
    p.photographer = "佐藤 Photographer";
    p.status = i % 3 ? "ready" : "uploading";
    p.photo_count = static_cast<std::uint32_t>(1200 + i);
    p.created_at = "2024-05-01T10:00:00Z";
    p.has_selection = i % 2;
    p.is_owner = true;
    if (i % 4) p.shot_on = "2024-04-30";
    p.claimed_count = 3;
    p.delivered_count = static_cast<std::uint32_t>(i % 500);
    p.selection_count = 2;
    list.projects.push_back(std::move(p));
  }
  return json::compact(json::to_json(list));
}

std::string selection_manifest(int count) {
  records::SelectionManifest m;
  m.schema = "selects.selection/v1";
  m.project_id = "prj_00000001";
  m.project_title = "結婚式";
  m.photographer = "佐藤";
  m.exported_at = "2024-05-02T09:00:00Z";
  for (int i = 0; i < count; ++i) {
    records::SelectionPhoto p;
    p.original_filename = fmt::format("IMG_{:05}.CR3", i);
    if (i % 2) p.rating = static_cast<std::uint8_t>(i % 6);
    p.status = i % 5 ? "keep" : "maybe";
    p.selected_at = "2024-05-02T08:59:59Z";
    p.selector_id = "client-1";
    if (i % 7 == 0) p.comment = "明るく \"お願いします\"";
    m.photos.push_back(std::move(p));
  }
  return json::pretty(json::to_json(m));
}

std::string long_strings(int count) {
  const std::string pieces[] = {
      "ご家族の集合写真は明るめでお願いします。",
      "Please keep the candid shots of the garden reception, ",
      "\\n\\t\\\"quoted\\\" and a back\\\\slash, ",
      "caf\\u00e9 \\u65e5\\u672c \\ud83d\\ude00 ",
      "😀🎉📷 ",
      "ÉTÉ à la plage — «fin» ",
  };
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    std::string comment;
    for (std::size_t k = static_cast<std::size_t>(i); comment.size() < 4000; ++k) comment += pieces[k % std::size(pieces)];
    out += '"' + comment + '"';
  }
  return out + "]";
}

std::string deep_numbers(int count) {
  constexpr int kDepth = 48;
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    for (int d = 0; d < kDepth; ++d) {
      out += fmt::format("[{},{},{}.{:03},{}e-{},", i + d, -(i * 7 + d), d, (i * 37 + d) % 1000, i % 97 + 1, d % 9);
    }
    out += "0";
    out.append(kDepth, ']');
  }
  return out + "]";
}

std::string flat_object(int count) {
  std::string out = "{";
  for (int k = 0; k < count; ++k) {
    // A fixed scramble of 0..count-1, so that keys arrive out of order.
    const int i = static_cast<int>((static_cast<std::int64_t>(k) * 7919) % count);
    if (k) out += ',';
    out += fmt::format("\"photo_{:07}\":", i);
    switch (i % 5) {
      case 0: out += fmt::format("{}", i * 13); break;
      case 1: out += fmt::format("{}.25", i); break;
      case 2: out += fmt::format("\"IMG_{:05}.JPG\"", i); break;
      case 3: out += "true"; break;
      default: out += "null"; break;
    }
  }
  return out + "}";
}

// Documents are made once per shape and size and kept for every repetition.
const std::string& document(std::string (*make)(int), int count) {
  static std::map<std::pair<std::string (*)(int), int>, std::string> made;
  auto [it, fresh] = made.try_emplace({make, count});
  if (fresh) it->second = make(count);
  return it->second;
}

// Times the read alone: the value is released outside the timed part, since
// releasing belongs to whoever holds it (see release_* for that cost).
template <class Read>
void read_document(benchmark::State& state, std::string (*make)(int), Read read) {
  const std::string& text = document(make, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = read(text);
    if (!result) {
      state.SkipWithError("a benchmark document failed to read");
      return;
    }
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

// Times releasing a generic value read from the document, per document byte.
void release_document(benchmark::State& state, std::string (*make)(int)) {
  const std::string& text = document(make, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto value = json::parse_value(text);
    if (!value) {
      state.SkipWithError("a benchmark document failed to read");
      return;
    }
    state.ResumeTiming();
    value = {};
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

const auto generic = [](const std::string& t) { return json::parse_value(t); };

void generic_service_reply(benchmark::State& s) { read_document(s, project_list, generic); }
void generic_manifest(benchmark::State& s) { read_document(s, selection_manifest, generic); }
void generic_long_strings(benchmark::State& s) { read_document(s, long_strings, generic); }
void generic_deep_numbers(benchmark::State& s) { read_document(s, deep_numbers, generic); }
void generic_flat_object(benchmark::State& s) { read_document(s, flat_object, generic); }
void records_service_reply(benchmark::State& s) {
  read_document(s, project_list, [](const std::string& t) { return records::deserialize_project_list(t); });
}
void records_manifest(benchmark::State& s) {
  read_document(s, selection_manifest, [](const std::string& t) { return records::parse_selection_manifest(t); });
}
void release_service_reply(benchmark::State& s) { release_document(s, project_list); }
void release_deep_numbers(benchmark::State& s) { release_document(s, deep_numbers); }
void release_flat_object(benchmark::State& s) { release_document(s, flat_object); }

// Base item counts give about 2 MB at 1x.
void sizes(benchmark::internal::Benchmark* b, int base) {
  b->Arg(base)->Arg(base * 2)->Arg(base * 4)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(generic_service_reply)->Apply([](auto* b) { sizes(b, 4000); });
BENCHMARK(generic_manifest)->Apply([](auto* b) { sizes(b, 11000); });
BENCHMARK(generic_long_strings)->Apply([](auto* b) { sizes(b, 500); });
BENCHMARK(generic_deep_numbers)->Apply([](auto* b) { sizes(b, 1500); });
BENCHMARK(generic_flat_object)->Apply([](auto* b) { sizes(b, 80000); });
BENCHMARK(records_service_reply)->Apply([](auto* b) { sizes(b, 4000); });
BENCHMARK(records_manifest)->Apply([](auto* b) { sizes(b, 11000); });
BENCHMARK(release_service_reply)->Apply([](auto* b) { sizes(b, 4000); });
BENCHMARK(release_deep_numbers)->Apply([](auto* b) { sizes(b, 1500); });
BENCHMARK(release_flat_object)->Apply([](auto* b) { sizes(b, 80000); });

}  // namespace

BENCHMARK_MAIN();
