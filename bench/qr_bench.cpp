// Times qr::render_png, which runs on the window's thread while the UI waits:
// milliseconds per render for a short share link (version 2) and for the
// longest text a symbol holds (version 40), each rendered afresh as the
// commands do.
//
//   moravend-qr-bench [RENDERS]   (default 50 per text)
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "qr/qr.hpp"

int main(int argc, char** argv) {
  const int renders = argc > 1 ? std::stoi(argv[1]) : 50;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"version 2", "https://a"},
      {"version 40", std::string(1273, 'a')},
  };
  for (const auto& c : cases) {
    std::size_t bytes = 0;
    auto first = qr::render_png(c.text);  // warms caches and the allocator
    if (!first) {
      fmt::print(stderr, "{}: {}\n", c.name, first.error());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < renders; ++i) bytes += qr::render_png(c.text).value().size();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    fmt::print("{}: {:.2f} ms per render ({} renders, {} PNG bytes)\n", c.name, took.count() / renders, renders,
               bytes / static_cast<std::size_t>(renders));
  }
  return 0;
}
