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

#include "api/records.hpp"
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
std::expected<Photo, std::pair<std::string, std::string>> compress_and_report(const api::ScanEntry& row, Make&& make,
                                                                              std::atomic<std::uint32_t>& done,
                                                                              std::uint32_t total,
                                                                              const api::ProgressSink* progress) {
  const auto fault = [&](std::string_view what) {
    return std::unexpected(std::pair{row.file_name, compress_fault_text(what)});
  };
  std::expected<Photo, std::pair<std::string, std::string>> result = std::unexpected(std::pair{row.file_name, std::string()});
  try {
    result = make();
  } catch (const std::exception& e) {
    result = fault(e.what());
  } catch (...) {
    result = fault("unknown");
  }
  const std::uint32_t finished = done.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (progress && *progress) (*progress)(api::ProgressEvent{"compressing", finished, total, row.file_name});
  return result;
}

}  // namespace process
