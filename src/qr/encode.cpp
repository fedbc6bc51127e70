// Text to QR symbol. The library draws the symbol and picks the mask; the
// split of the bytes into numeric, alphanumeric and byte runs is ours, found by
// a shortest-path search over the bytes, because the library's own split puts
// a whole text in one mode. Kanji mode stays out: scanners read a Kanji
// segment as Shift JIS, which would garble UTF-8 text.
#include <qrcodegen.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "platform/platform.hpp"
#include "qr/qr_internal.hpp"

namespace qr::detail {
namespace {

constexpr std::array kModes = {Mode::kNumeric, Mode::kAlphanumeric, Mode::kByte};
constexpr int kModeCount = 3;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_alphanumeric(unsigned char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c != 0 && std::strchr(" $%*+-./:", c) != nullptr);
}

bool fits(Mode mode, unsigned char c) {
  switch (mode) {
    case Mode::kNumeric: return is_digit(c);
    case Mode::kAlphanumeric: return is_alphanumeric(c);
    case Mode::kByte: return true;
  }
  return false;
}

const qrcodegen::QrSegment::Mode& library_mode(Mode mode) {
  switch (mode) {
    case Mode::kNumeric: return qrcodegen::QrSegment::Mode::NUMERIC;
    case Mode::kAlphanumeric: return qrcodegen::QrSegment::Mode::ALPHANUMERIC;
    case Mode::kByte: break;
  }
  return qrcodegen::QrSegment::Mode::BYTE;
}

// Costs in sixths of a bit, so that a numeric character (10 bits per 3) and an
// alphanumeric one (11 bits per 2) are whole numbers; a run's cost is rounded
// up to whole bits when it closes, which is exactly its data length.
constexpr std::int64_t kSixths = 6;
constexpr std::array<std::int64_t, kModeCount> kCharCost = {20, 33, 48};

std::int64_t header_cost(Mode mode, int version) {
  return (4 + library_mode(mode).numCharCountBits(version)) * kSixths;
}

std::int64_t close_run(std::int64_t cost) { return (cost + kSixths - 1) / kSixths * kSixths; }

std::size_t run_bits(Mode mode, std::size_t n) {
  switch (mode) {
    case Mode::kNumeric: return n / 3 * 10 + std::array<std::size_t, 3>{0, 4, 7}[n % 3];
    case Mode::kAlphanumeric: return n / 2 * 11 + (n % 2) * 6;
    case Mode::kByte: break;
  }
  return n * 8;
}

std::vector<qrcodegen::QrSegment> to_segments(std::string_view text, std::span<const Run> runs) {
  std::vector<qrcodegen::QrSegment> segments;
  segments.reserve(runs.size());
  for (const Run& run : runs) {
    const std::string_view part = text.substr(run.begin, run.end - run.begin);
    switch (run.mode) {
      case Mode::kNumeric: segments.push_back(qrcodegen::QrSegment::makeNumeric(std::string(part).c_str())); break;
      case Mode::kAlphanumeric:
        segments.push_back(qrcodegen::QrSegment::makeAlphanumeric(std::string(part).c_str()));
        break;
      case Mode::kByte: segments.push_back(qrcodegen::QrSegment::makeBytes({part.begin(), part.end()})); break;
    }
  }
  return segments;
}

}  // namespace

std::vector<Run> split_into_runs(std::string_view text, int version) {
  const std::size_t n = text.size();
  if (n == 0) return {};
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max() / 4;
  // cost[i][m]: cheapest stream of the first i + 1 bytes whose last run, still
  // open, is in mode m; came_from[i][m]: the mode of the run before that byte.
  std::vector<std::array<std::int64_t, kModeCount>> cost(n);
  std::vector<std::array<int, kModeCount>> came_from(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    for (int m = 0; m < kModeCount; ++m) {
      cost[i][m] = kNever;
      came_from[i][m] = -1;
      if (!fits(kModes[m], c)) continue;
      const std::int64_t opened = header_cost(kModes[m], version) + kCharCost[m];
      if (i == 0) {
        cost[i][m] = opened;
        continue;
      }
      for (int k = 0; k < kModeCount; ++k) {
        if (cost[i - 1][k] >= kNever) continue;
        const std::int64_t candidate = k == m ? cost[i - 1][k] + kCharCost[m] : close_run(cost[i - 1][k]) + opened;
        if (candidate < cost[i][m]) {
          cost[i][m] = candidate;
          came_from[i][m] = k;
        }
      }
    }
  }
  int mode = 0;
  for (int m = 1; m < kModeCount; ++m) {
    if (close_run(cost[n - 1][m]) < close_run(cost[n - 1][mode])) mode = m;
  }
  std::vector<Run> runs;
  std::size_t end = n;
  for (std::size_t i = n; i-- > 0;) {
    const int before = came_from[i][mode];
    if (before != mode) {
      runs.push_back({kModes[mode], i, end});
      end = i;
      mode = before;
    }
  }
  std::reverse(runs.begin(), runs.end());
  return runs;
}

std::size_t stream_bits(std::span<const Run> runs, int version) {
  std::size_t bits = 0;
  for (const Run& run : runs) {
    bits += 4 + static_cast<std::size_t>(library_mode(run.mode).numCharCountBits(version)) +
            run_bits(run.mode, run.end - run.begin);
  }
  return bits;
}

namespace {

// The symbol of the first band of versions that holds the text. The library
// throws where the text does not fit, and may throw for other reasons.
Result<Symbol> encode_in_bands(std::string_view text) {
  // The count fields, and so the best split, change only between these bands.
  constexpr std::array<std::pair<int, int>, 3> kBands = {{{1, 9}, {10, 26}, {27, 40}}};
  for (const auto& [low, high] : kBands) {
    const std::vector<Run> runs = split_into_runs(text, low);
    try {
      const auto code = qrcodegen::QrCode::encodeSegments(to_segments(text, runs), qrcodegen::QrCode::Ecc::HIGH, low,
                                                          high, -1, false);
      Symbol symbol{code.getVersion(), code.getSize(), {}};
      symbol.dark.resize(static_cast<std::size_t>(symbol.size) * symbol.size);
      for (int y = 0; y < symbol.size; ++y) {
        for (int x = 0; x < symbol.size; ++x) {
          symbol.dark[static_cast<std::size_t>(y) * symbol.size + x] = code.getModule(x, y) ? 1 : 0;
        }
      }
      return symbol;
    } catch (const qrcodegen::data_too_long&) {
      // Try the next band of versions.
    }
  }
  return std::unexpected(std::string("QR を作れませんでした: data too long"));
}

}  // namespace

Result<Symbol> encode(std::string_view text) {
  // A version-40 symbol holds 1276 data codewords at level H, 10208 bits. The
  // densest mode, numeric, takes 3 digits in 10 bits after a 4-bit mode and a
  // 14-bit count: 3057 digits, so no text of more bytes fits, whatever they
  // are. It is refused before the split, whose work grows with the text.
  constexpr std::size_t kMostBytesAtLevelH = 3057;
  if (text.size() > kMostBytesAtLevelH) return std::unexpected(std::string("QR を作れませんでした: data too long"));
  auto made = platform::catch_fault_as<Result<Symbol>>([&] { return encode_in_bands(text); },
                                                       [](std::optional<std::string_view> what) {
                                                         return "QR を作れませんでした: " +
                                                                std::string(what.value_or("unknown error"));
                                                       });
  if (!made) return std::unexpected(made.error());
  return std::move(*made);
}

}  // namespace qr::detail
