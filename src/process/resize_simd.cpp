// The resize's multiply-add loops, built once per SIMD target (SSSE3 to
// AVX-512 here, a plain loop where there is none) and picked at run time.
//
// Samples are bytes and weights 16-bit, so the products fit 16-bit lanes'
// widening pairwise multiply-add (x86 pmaddwd): a pair of samples from two
// neighbouring taps, laid side by side, times the pair of their weights,
// summed into one 32-bit lane. The sums are exact integers, so every target,
// however it groups the additions, gives the bytes of the plain loop.
//
// Two taps' samples are paired by interleaving their bytes at most 16 at a
// time (one 128-bit block, where interleaving keeps the order) and widening
// them, so the lanes of the sums come out in sample order at any vector width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "process/resize_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "process/resize_internal.hpp"

HWY_BEFORE_NAMESPACE();
namespace process::detail::HWY_NAMESPACE {

constexpr std::int32_t kHalf = std::int32_t{1} << (kWeightBits - 1);

// One output sample the plain way: the tails of rows, and the whole work where there is no SIMD.
inline std::uint8_t weighted_sample(const std::uint8_t* p, std::size_t step, const std::int16_t* w,
                                    std::uint32_t taps) {
  std::int32_t acc = 0;
  for (std::uint32_t t = 0; t < taps; ++t) acc += w[t] * static_cast<std::int32_t>(p[t * step]);
  return static_cast<std::uint8_t>(std::clamp((acc + kHalf) >> kWeightBits, 0, 255));
}

#if HWY_TARGET == HWY_SCALAR

void WeightedRows(const std::uint8_t* first, std::size_t step, const std::int16_t* weights, std::uint32_t taps,
                  std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = weighted_sample(first + i, step, weights, taps);
}

#else

namespace hn = hwy::HWY_NAMESPACE;

// At most eight 32-bit sums a vector: then the bytes that feed one vector of
// 16-bit pairs fill at most one 128-bit block.
using D32 = hn::CappedTag<std::int32_t, 8>;
using D16 = hn::Repartition<std::int16_t, D32>;
using D8 = hn::Rebind<std::uint8_t, D16>;
using V32 = hn::Vec<D32>;
using V16 = hn::Vec<D16>;

// The pair of weights (w0, w1) in every 32-bit lane.
HWY_INLINE V16 weight_pair(std::int16_t w0, std::int16_t w1) {
  const std::uint32_t packed = static_cast<std::uint16_t>(w0) | (std::uint32_t{static_cast<std::uint16_t>(w1)} << 16);
  return hn::BitCast(D16(), hn::Set(hn::Repartition<std::uint32_t, D32>(), packed));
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
HWY_INLINE void store_sums(V32 lo, V32 lo_odd, V32 hi, V32 hi_odd, std::uint8_t* out) {
  const D32 d32;
  const hn::Rebind<std::uint8_t, D32> d8;
  const V32 half = hn::Set(d32, kHalf);
  const V32 a = hn::ShiftRight<kWeightBits>(hn::Add(hn::RearrangeToOddPlusEven(lo, lo_odd), half));
  const V32 b = hn::ShiftRight<kWeightBits>(hn::Add(hn::RearrangeToOddPlusEven(hi, hi_odd), half));
  hn::StoreU(hn::DemoteTo(d8, a), d8, out);
  hn::StoreU(hn::DemoteTo(d8, b), d8, out + hn::Lanes(d32));
}

// Samples [0, Lanes(D16)) of the output.
HWY_INLINE void weighted_chunk(const std::uint8_t* first, std::size_t step, const std::int16_t* w, std::uint32_t taps,
                               std::uint8_t* out) {
  const D32 d32;
  V32 lo = hn::Zero(d32), lo_odd = lo, hi = lo, hi_odd = lo;
  std::uint32_t t = 0;
  for (; t + 1 < taps; t += 2) {
    const std::uint8_t* a = first + t * step;
    multiply_add_pair(a, a + step, weight_pair(w[t], w[t + 1]), lo, lo_odd, hi, hi_odd);
  }
  if (t < taps) {  // an odd tap count: the last tap pairs with itself under a zero weight
    const std::uint8_t* a = first + t * step;
    multiply_add_pair(a, a, weight_pair(w[t], 0), lo, lo_odd, hi, hi_odd);
  }
  store_sums(lo, lo_odd, hi, hi_odd, out);
}

// Samples [0, 2 * Lanes(D16)): twice the work per weight pair, two independent sums.
HWY_INLINE void weighted_chunk2(const std::uint8_t* first, std::size_t step, const std::int16_t* w,
                                std::uint32_t taps, std::uint8_t* out) {
  const D32 d32;
  const std::size_t n16 = hn::Lanes(D16());
  V32 lo = hn::Zero(d32), lo_odd = lo, hi = lo, hi_odd = lo;
  V32 lo2 = lo, lo2_odd = lo, hi2 = lo, hi2_odd = lo;
  std::uint32_t t = 0;
  for (; t + 1 < taps; t += 2) {
    const std::uint8_t* a = first + t * step;
    const V16 pair = weight_pair(w[t], w[t + 1]);
    multiply_add_pair(a, a + step, pair, lo, lo_odd, hi, hi_odd);
    multiply_add_pair(a + n16, a + step + n16, pair, lo2, lo2_odd, hi2, hi2_odd);
  }
  if (t < taps) {
    const std::uint8_t* a = first + t * step;
    const V16 pair = weight_pair(w[t], 0);
    multiply_add_pair(a, a, pair, lo, lo_odd, hi, hi_odd);
    multiply_add_pair(a + n16, a + n16, pair, lo2, lo2_odd, hi2, hi2_odd);
  }
  store_sums(lo, lo_odd, hi, hi_odd, out);
  store_sums(lo2, lo2_odd, hi2, hi2_odd, out + n16);
}

void WeightedRows(const std::uint8_t* first, std::size_t step, const std::int16_t* weights, std::uint32_t taps,
                  std::size_t n, std::uint8_t* out) {
  const std::size_t n16 = hn::Lanes(D16());
  std::size_t i = 0;
  for (; i + 2 * n16 <= n; i += 2 * n16) weighted_chunk2(first + i, step, weights, taps, out + i);
  for (; i + n16 <= n; i += n16) weighted_chunk(first + i, step, weights, taps, out + i);
  for (; i < n; ++i) out[i] = weighted_sample(first + i, step, weights, taps);
}

#endif

void WeightedColumns(const std::uint8_t* block, std::size_t lanes, const FilterTaps* filter, std::uint8_t* out) {
  const std::size_t outputs = filter->first.size();
  for (std::size_t x = 0; x < outputs; ++x) {
    WeightedRows(block + filter->first[x] * lanes, lanes, filter->weights.data() + x * filter->stride,
                 filter->count[x], lanes, out + x * lanes);
  }
}

}  // namespace process::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace process::detail {

HWY_EXPORT(WeightedRows);
HWY_EXPORT(WeightedColumns);

void weighted_rows(const std::uint8_t* first, std::size_t step, const std::int16_t* weights, std::uint32_t taps,
                   std::size_t n, std::uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(WeightedRows)(first, step, weights, taps, n, out);
}

void weighted_columns(const std::uint8_t* block, std::size_t lanes, const FilterTaps& filter, std::uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(WeightedColumns)(block, lanes, &filter, out);
}

}  // namespace process::detail
#endif
