// What the new shoot and the delivery run share per photo: two JPEG files from
// one decode, and the guard that turns any fault into that photo's failure and
// counts the photo as finished whatever happened.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <tbb/parallel_for.h>

#include "platform/platform.hpp"
#include "records/records.hpp"
#include "process/process.hpp"

namespace process {

struct OutputSpec {
  std::uint32_t long_edge = 0;
  float quality = 85.0f;
  std::filesystem::path path;
};

struct TwoOutputs {
  WrittenJpeg main;
  WrittenJpeg thumb;
};

// Decodes the source once, whole, and writes both files resized from the full
// decoded image: the thumbnail first, then the main output. The error is the
// text of the first step that failed.
std::expected<TwoOutputs, std::string> write_two_outputs(const std::filesystem::path& source, const OutputSpec& main,
                                                         const OutputSpec& thumb);

// The text of a fault that compression did not expect.
inline std::string compress_fault_text(std::string_view what) {
  return fmt::format("圧縮処理で予期しない失敗が起きました: {}", what);
}

// Runs make() for one scanned photo. An exception (out of memory on one huge
// photo) fails that photo, not the run. Then the shared counter rises by one and
// "compressing" is reported, from whichever pool thread ran the photo.
template <class Photo, class Make>
std::expected<Photo, records::Failure> compress_and_report(const records::ScanEntry& row, Make&& make,
                                                                              std::atomic<std::uint32_t>& done,
                                                                              std::uint32_t total,
                                                                              const records::ProgressSink* progress) {
  const auto fault = [&](std::string_view what) {
    return std::unexpected(std::pair{row.file_name, compress_fault_text(what)});
  };
  std::expected<Photo, records::Failure> result = std::unexpected(std::pair{row.file_name, std::string()});
  try {
    result = make();
  } catch (const std::exception& e) {
    result = fault(e.what());
  } catch (...) {
    result = fault("unknown");
  }
  const std::uint32_t finished = done.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (progress && *progress) (*progress)(records::ProgressEvent{"compressing", finished, total, row.file_name});
  return result;
}

// Runs one(position) for every position on the data-parallel pool and answers
// the results in position order. A fault of the pool itself (a progress sink
// that throws, a pool that cannot start) is the error; photos' own faults are
// the results' business.
template <class T, class One>
std::expected<std::vector<T>, std::string> map_rows_parallel(std::size_t count, One&& one) {
  std::vector<std::optional<T>> slots(count);
  auto ran = platform::catch_fault(
      [&] { tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { slots[i] = one(i); }); },
      [](std::optional<std::string_view> what) { return compress_fault_text(what.value_or("unknown")); });
  if (!ran) return std::unexpected(ran.error());
  std::vector<T> results;
  results.reserve(count);
  for (auto& slot : slots) {
    if (!slot) return std::unexpected(compress_fault_text("結果のない写真があります"));
    results.push_back(std::move(*slot));
  }
  return results;
}

}  // namespace process
