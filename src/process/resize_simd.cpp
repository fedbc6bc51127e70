// The resize's multiply-add loops, built once per SIMD target (SSSE3 to
// AVX-512 here, plain loops where there is none) and picked at run time.
//
// Samples are bytes and weights 16-bit, so the products fit 16-bit lanes'
// widening pairwise multiply-add (x86 pmaddwd): a pair of samples from two
// neighbouring taps, laid side by side, times the pair of their weights,
// summed into one 32-bit lane. The sums are exact integers, so every target,
// however it groups the additions, gives the bytes of the plain loops.
//
// Down the rows, two taps' samples are paired by interleaving their bytes at
// most 16 at a time (one 128-bit block, where interleaving keeps the order)
// and widening them, so the sums come out in sample order at any vector
// width. Across, the band is laid out in pairs of columns once
// (pair_columns), and each output reads its pairs straight from there.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "process/resize_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "process/resize_internal.hpp"

HWY_BEFORE_NAMESPACE();
namespace process::detail::HWY_NAMESPACE {

constexpr std::int32_t kHalf = std::int32_t{1} << (kWeightBits - 1);

inline std::int32_t low_weight(std::uint32_t pair) { return static_cast<std::int16_t>(pair & 0xFFFF); }
inline std::int32_t high_weight(std::uint32_t pair) { return static_cast<std::int16_t>(pair >> 16); }

inline std::uint8_t round_to_byte(std::int32_t acc) {
  return static_cast<std::uint8_t>(std::clamp((acc + kHalf) >> kWeightBits, 0, 255));
}

// One output sample of weighted_rows the plain way: the tails of rows, and
// the whole work where there is no SIMD.
inline std::uint8_t weighted_sample(const std::uint8_t* p, std::size_t step, const std::uint32_t* pairs,
                                    std::uint32_t taps) {
  std::int32_t acc = 0;
  for (std::uint32_t t = 0; t < taps; ++t) {
    const std::uint32_t pair = pairs[t / 2];
    acc += (t % 2 == 0 ? low_weight(pair) : high_weight(pair)) * static_cast<std::int32_t>(p[t * step]);
  }
  return round_to_byte(acc);
}

#if HWY_TARGET == HWY_SCALAR

// Without SIMD intrinsics the loops are written for the compiler's own
// vectoriser: one weight at a time over a block of contiguous sums.
void WeightedRows(const std::uint8_t* first, std::size_t step, const std::uint32_t* pairs, std::uint32_t taps,
                  std::size_t n, std::uint8_t* out) {
  constexpr std::size_t kBlock = 1024;
  std::int32_t acc[kBlock];
  for (std::size_t x0 = 0; x0 < n; x0 += kBlock) {
    const std::size_t m = std::min(kBlock, n - x0);
    std::fill(acc, acc + m, 0);
    for (std::uint32_t t = 0; t < taps; ++t) {
      const std::int32_t w = t % 2 == 0 ? low_weight(pairs[t / 2]) : high_weight(pairs[t / 2]);
      const std::uint8_t* row = first + t * step + x0;
      for (std::size_t i = 0; i < m; ++i) acc[i] += w * static_cast<std::int32_t>(row[i]);
    }
    for (std::size_t i = 0; i < m; ++i) out[x0 + i] = round_to_byte(acc[i]);
  }
}

void PairColumns(const std::uint8_t* const* rows, int count, std::uint32_t w, int channels, std::uint32_t* out) {
  const std::size_t lanes = std::size_t{kResizeBandRows} * channels;
  const std::uint32_t column_pairs = (w + 1) / 2;
  for (std::uint32_t m = 0; m < column_pairs; ++m) {
    for (int r = 0; r < kResizeBandRows; ++r) {
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v = 0;
        if (r < count) {
          const std::uint8_t* p = rows[r] + std::size_t{2 * m} * channels + c;
          v = p[0] | (2 * m + 1 < w ? std::uint32_t{p[channels]} << 16 : 0);
        }
        out[m * lanes + static_cast<std::size_t>(r) * channels + c] = v;
      }
    }
  }
}

void WeightedPairs(const std::uint32_t* columns, std::size_t lanes, const PairedTaps* taps, std::uint8_t* out) {
  std::int32_t acc[kResizeBandRows * 4];
  for (std::size_t x = 0; x < taps->first.size(); ++x) {
    const std::uint32_t* column = columns + taps->first[x] / 2 * lanes;
    const std::uint32_t* pairs = taps->pairs.data() + x * taps->stride;
    std::fill(acc, acc + lanes, 0);
    for (std::uint32_t j = 0; j < taps->count[x] / 2; ++j, column += lanes) {
      const std::int32_t lo = low_weight(pairs[j]), hi = high_weight(pairs[j]);
      for (std::size_t l = 0; l < lanes; ++l) {
        acc[l] += lo * static_cast<std::int32_t>(column[l] & 0xFFFF) + hi * static_cast<std::int32_t>(column[l] >> 16);
      }
    }
    for (std::size_t l = 0; l < lanes; ++l) out[x * lanes + l] = round_to_byte(acc[l]);
  }
}

#else

namespace hn = hwy::HWY_NAMESPACE;

// ---- down the rows ------------------------------------------------------------------

// At most eight 32-bit sums a vector: then the bytes that feed one vector of
// 16-bit pairs fill at most one 128-bit block. (Loads of 16 bytes also never
// straddle two cache lines on rows whose length is a multiple of 16.)
using D32 = hn::CappedTag<std::int32_t, 8>;
using D16 = hn::Repartition<std::int16_t, D32>;
using D8 = hn::Rebind<std::uint8_t, D16>;
using V32 = hn::Vec<D32>;
using V16 = hn::Vec<D16>;

// A packed pair of weights in every 32-bit lane.
template <class D>
HWY_INLINE hn::Vec<hn::Repartition<std::int16_t, D>> weight_pair(D d, std::uint32_t pair) {
  return hn::BitCast(hn::Repartition<std::int16_t, D>(), hn::Set(d, static_cast<hn::TFromD<D>>(pair)));
}

// Adds w0 * a[i] + w1 * b[i] for the Lanes(D16) bytes from a and b: the first
// half of them into lo, the second into hi (each with its odd partner sum).
HWY_INLINE void multiply_add_pair(const std::uint8_t* a, const std::uint8_t* b, V16 w, V32& lo, V32& lo_odd,
                                  V32& hi, V32& hi_odd) {
  const D8 d8;
  const D16 d16;
  const D32 d32;
  const auto va = hn::LoadU(d8, a);
  const auto vb = hn::LoadU(d8, b);
  const V16 pairs_lo = hn::BitCast(d16, hn::PromoteTo(hn::Rebind<std::uint16_t, D8>(), hn::InterleaveLower(d8, va, vb)));
  const V16 pairs_hi = hn::BitCast(d16, hn::PromoteTo(hn::Rebind<std::uint16_t, D8>(), hn::InterleaveUpper(d8, va, vb)));
  lo = hn::ReorderWidenMulAccumulate(d32, pairs_lo, w, lo, lo_odd);
  hi = hn::ReorderWidenMulAccumulate(d32, pairs_hi, w, hi, hi_odd);
}

// Rounds the sums to whole units and stores them as clamped bytes.
template <class D>
HWY_INLINE void store_sums(D d, hn::Vec<D> sum, hn::Vec<D> odd, std::uint8_t* out) {
  const hn::Vec<D> rounded = hn::ShiftRight<kWeightBits>(hn::Add(hn::RearrangeToOddPlusEven(sum, odd), hn::Set(d, kHalf)));
  const hn::Rebind<std::uint8_t, D> d8;
  hn::StoreU(hn::DemoteTo(d8, rounded), d8, out);
}

// Samples [0, Lanes(D16)) of the output.
HWY_INLINE void weighted_chunk(const std::uint8_t* first, std::size_t step, const std::uint32_t* pairs,
                               std::uint32_t taps, std::uint8_t* out) {
  const D32 d32;
  V32 lo = hn::Zero(d32), lo_odd = lo, hi = lo, hi_odd = lo;
  const std::uint8_t* a = first;
  for (std::uint32_t j = 0; j < taps / 2; ++j, a += 2 * step) {
    multiply_add_pair(a, a + step, weight_pair(d32, pairs[j]), lo, lo_odd, hi, hi_odd);
  }
  // An odd tap count: the last tap pairs with itself under a zero weight.
  if (taps % 2 != 0) multiply_add_pair(a, a, weight_pair(d32, pairs[taps / 2]), lo, lo_odd, hi, hi_odd);
  store_sums(d32, lo, lo_odd, out);
  store_sums(d32, hi, hi_odd, out + hn::Lanes(d32));
}

// Samples [0, 2 * Lanes(D16)): twice the work per weight pair, two independent sums.
HWY_INLINE void weighted_chunk2(const std::uint8_t* first, std::size_t step, const std::uint32_t* pairs,
                                std::uint32_t taps, std::uint8_t* out) {
  const D32 d32;
  const std::size_t n16 = hn::Lanes(D16());
  V32 lo = hn::Zero(d32), lo_odd = lo, hi = lo, hi_odd = lo;
  V32 lo2 = lo, lo2_odd = lo, hi2 = lo, hi2_odd = lo;
  const std::uint8_t* a = first;
  for (std::uint32_t j = 0; j < taps / 2; ++j, a += 2 * step) {
    const V16 w = weight_pair(d32, pairs[j]);
    multiply_add_pair(a, a + step, w, lo, lo_odd, hi, hi_odd);
    multiply_add_pair(a + n16, a + step + n16, w, lo2, lo2_odd, hi2, hi2_odd);
  }
  if (taps % 2 != 0) {
    const V16 w = weight_pair(d32, pairs[taps / 2]);
    multiply_add_pair(a, a, w, lo, lo_odd, hi, hi_odd);
    multiply_add_pair(a + n16, a + n16, w, lo2, lo2_odd, hi2, hi2_odd);
  }
  const std::size_t n32 = hn::Lanes(d32);
  store_sums(d32, lo, lo_odd, out);
  store_sums(d32, hi, hi_odd, out + n32);
  store_sums(d32, lo2, lo2_odd, out + 2 * n32);
  store_sums(d32, hi2, hi2_odd, out + 3 * n32);
}

void WeightedRows(const std::uint8_t* first, std::size_t step, const std::uint32_t* pairs, std::uint32_t taps,
                  std::size_t n, std::uint8_t* out) {
  const std::size_t n16 = hn::Lanes(D16());
  std::size_t i = 0;
  for (; i + 2 * n16 <= n; i += 2 * n16) weighted_chunk2(first + i, step, pairs, taps, out + i);
  for (; i + n16 <= n; i += n16) weighted_chunk(first + i, step, pairs, taps, out + i);
  for (; i < n; ++i) out[i] = weighted_sample(first + i, step, pairs, taps);
}

// ---- across ---------------------------------------------------------------------------

// Byte picks (0x80: zero) that widen two pixels of `channels` bytes, taken
// from the start of 16 bytes (first) or right after them (second), into their
// per-channel pairs of 16-bit samples.
alignas(16) constexpr std::uint8_t kPickRgb[2][16] = {
    {0, 0x80, 3, 0x80, 1, 0x80, 4, 0x80, 2, 0x80, 5, 0x80, 0x80, 0x80, 0x80, 0x80},
    {6, 0x80, 9, 0x80, 7, 0x80, 10, 0x80, 8, 0x80, 11, 0x80, 0x80, 0x80, 0x80, 0x80}};
alignas(16) constexpr std::uint8_t kPickRgba[2][16] = {
    {0, 0x80, 4, 0x80, 1, 0x80, 5, 0x80, 2, 0x80, 6, 0x80, 3, 0x80, 7, 0x80},
    {8, 0x80, 12, 0x80, 9, 0x80, 13, 0x80, 10, 0x80, 14, 0x80, 11, 0x80, 15, 0x80}};

// Stores the pairs of one row of one column pair. Twelve bytes of RGB are
// written as sixteen where the extra four land on the next row's lanes, which
// are written after.
HWY_INLINE void store_pairs(hn::Vec<hn::Full128<std::uint8_t>> v, int channels, bool exact, std::uint32_t* to) {
  const hn::Full128<std::uint8_t> d;
  auto* bytes = reinterpret_cast<std::uint8_t*>(to);
  if (channels == 4 || !exact) {
    hn::StoreU(v, d, bytes);
  } else {
    alignas(16) std::uint8_t all[16];
    hn::Store(v, d, all);
    std::memcpy(bytes, all, 12);
  }
}

void PairColumns(const std::uint8_t* const* rows, int count, std::uint32_t w, int channels, std::uint32_t* out) {
  const hn::Full128<std::uint8_t> d;
  const std::size_t lanes = std::size_t{kResizeBandRows} * channels;
  const std::size_t row_bytes = std::size_t{w} * channels;
  const auto* picks = channels == 3 ? kPickRgb : kPickRgba;
  const auto first = hn::Load(d, picks[0]), second = hn::Load(d, picks[1]);
  const std::uint32_t column_pairs = (w + 1) / 2;
  // Two column pairs (four pixels) of every row at a time; the spare pair of an odd count is scratch.
  for (std::uint32_t m = 0; m < column_pairs; m += 2) {
    const std::size_t at = std::size_t{2 * m} * channels;
    std::uint32_t* pair = out + m * lanes;
    for (int r = 0; r < kResizeBandRows; ++r) {
      hn::Vec<decltype(d)> v = hn::Zero(d);
      if (r < count && at + 16 <= row_bytes) {
        v = hn::LoadU(d, rows[r] + at);
      } else if (r < count) {  // the end of the row, with zeros after it
        alignas(16) std::uint8_t end[16] = {};
        std::memcpy(end, rows[r] + at, std::min<std::size_t>(16, row_bytes - at));
        v = hn::Load(d, end);
      }
      // The last row's spill would land on the next pair's first row, written already.
      const bool exact = r + 1 == kResizeBandRows;
      std::uint32_t* lane = pair + static_cast<std::size_t>(r) * channels;
      store_pairs(hn::TableLookupBytesOr0(v, first), channels, exact, lane);
      store_pairs(hn::TableLookupBytesOr0(v, second), channels, exact, lane + lanes);
    }
  }
}

// Wider vectors across, up to 16 sums (a whole number of them in 48 or 64
// lanes): here the lanes are independent sums, in any order.
using DA = hn::CappedTag<std::int32_t, 16>;
using VA = hn::Vec<DA>;

// K vectors of lanes of one output, summed over `pairs` column pairs.
template <int K>
HWY_INLINE void weighted_lanes(const std::uint32_t* column, std::size_t lanes, const std::uint32_t* weights,
                               std::uint32_t pairs, std::uint8_t* out) {
  const DA d;
  const hn::Repartition<std::int16_t, DA> d16;
  const std::size_t n = hn::Lanes(d);
  VA s0 = hn::Zero(d), s1 = s0, s2 = s0, s3 = s0;
  VA o0 = s0, o1 = s0, o2 = s0, o3 = s0;
  for (std::uint32_t j = 0; j < pairs; ++j, column += lanes) {
    const auto w = weight_pair(hn::Repartition<std::uint32_t, DA>(), weights[j]);
    const auto* p = reinterpret_cast<const std::int16_t*>(column);
    s0 = hn::ReorderWidenMulAccumulate(d, hn::LoadU(d16, p), w, s0, o0);
    if constexpr (K > 1) s1 = hn::ReorderWidenMulAccumulate(d, hn::LoadU(d16, p + 2 * n), w, s1, o1);
    if constexpr (K > 2) s2 = hn::ReorderWidenMulAccumulate(d, hn::LoadU(d16, p + 4 * n), w, s2, o2);
    if constexpr (K > 3) s3 = hn::ReorderWidenMulAccumulate(d, hn::LoadU(d16, p + 6 * n), w, s3, o3);
  }
  store_sums(d, s0, o0, out);
  if constexpr (K > 1) store_sums(d, s1, o1, out + n);
  if constexpr (K > 2) store_sums(d, s2, o2, out + 2 * n);
  if constexpr (K > 3) store_sums(d, s3, o3, out + 3 * n);
}

void WeightedPairs(const std::uint32_t* columns, std::size_t lanes, const PairedTaps* taps, std::uint8_t* out) {
  const std::size_t n = hn::Lanes(DA());
  const std::size_t vectors = lanes / n;
  const int group = vectors % 4 == 0 ? 4 : vectors % 3 == 0 ? 3 : vectors % 2 == 0 ? 2 : 1;
  for (std::size_t x = 0; x < taps->first.size(); ++x) {
    const std::uint32_t* column = columns + taps->first[x] / 2 * lanes;
    const std::uint32_t* weights = taps->pairs.data() + x * taps->stride;
    const std::uint32_t pairs = taps->count[x] / 2;
    for (std::size_t v = 0; v < vectors; v += group) {
      std::uint8_t* to = out + x * lanes + v * n;
      switch (group) {
        case 4: weighted_lanes<4>(column + v * n, lanes, weights, pairs, to); break;
        case 3: weighted_lanes<3>(column + v * n, lanes, weights, pairs, to); break;
        case 2: weighted_lanes<2>(column + v * n, lanes, weights, pairs, to); break;
        default: weighted_lanes<1>(column + v * n, lanes, weights, pairs, to); break;
      }
    }
  }
}

#endif

}  // namespace process::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace process::detail {

HWY_EXPORT(WeightedRows);
HWY_EXPORT(PairColumns);
HWY_EXPORT(WeightedPairs);

void weighted_rows(const std::uint8_t* first, std::size_t step, const std::uint32_t* pairs, std::uint32_t taps,
                   std::size_t n, std::uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(WeightedRows)(first, step, pairs, taps, n, out);
}

void pair_columns(const std::uint8_t* const* rows, int count, std::uint32_t w, int channels, std::uint32_t* out) {
  HWY_DYNAMIC_DISPATCH(PairColumns)(rows, count, w, channels, out);
}

void weighted_pairs(const std::uint32_t* columns, std::size_t lanes, const PairedTaps& taps, std::uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(WeightedPairs)(columns, lanes, &taps, out);
}

}  // namespace process::detail
#endif
