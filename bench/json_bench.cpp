// Reading JSON text: a project list of 3000 projects and a selection manifest of
// 50,000 photos, each also at twice and four times that size, read through the
// strict record reader (and the generic parser) several times; the best run
// gives MB/s. Time must grow with the size, not with its square.
//
//   moravend-json-bench [ROUNDS]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "json/json.hpp"
#include "records/records.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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
  return json::pretty(json::to_json(list));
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

// The best of rounds runs of read over text, in seconds.
double best_seconds(int rounds, const std::string& text, const std::function<bool(const std::string&)>& read) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    if (!read(text)) {
      std::fputs("a benchmark document failed to read\n", stderr);
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void series(const char* name, int base_count, int rounds, const std::function<std::string(int)>& make,
            const std::function<bool(const std::string&)>& read) {
  double first = 0;
  for (int scale : {1, 2, 4}) {
    const std::string text = make(base_count * scale);
    const double s = best_seconds(rounds, text, read);
    if (scale == 1) first = s;
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("%-34s %7d items %8.2f MB %9.2f ms %8.1f MB/s  time x%.2f of 1x\n", name, base_count * scale, mb,
                s * 1e3, mb / s, s / first);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("best of %d runs; sizes 1x, 2x, 4x\n", rounds);
  series("project list (records)", 3000, rounds, project_list,
         [](const std::string& t) { return records::deserialize_project_list(t).has_value(); });
  series("selection manifest (records)", 50'000, rounds, selection_manifest,
         [](const std::string& t) { return records::parse_selection_manifest(t).has_value(); });
  series("selection manifest (generic)", 50'000, rounds, selection_manifest,
         [](const std::string& t) { return json::parse_value(t).has_value(); });
  return 0;
}
