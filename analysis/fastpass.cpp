#include "analysis/fastpass.h"

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "analysis/velocity.h"
#include "runtime/extended.h"
#include "runtime/float48.h"
#include "runtime/handoff.h"
#include "runtime/recfile.h"
#include "runtime/runerror.h"

namespace {

// Slot BinSlots - 1 is the velocity module's "beyond the table" index.
static_assert(BinSlots == HistogramEntries + 1);

constexpr std::int32_t ProgressEvery = 500;
constexpr std::uint64_t MaxSquares = std::uint64_t{1} << 63;  // both components -32768
constexpr std::uint64_t Unreached = ~std::uint64_t{0};        // above any squares

// ---- Energies ----

// Keeps the 40 leading bits of squares, halves away from zero: adds half of
// the lowest kept bit and drops the rest. A carry out of the top gives a power
// of two, which is still within 40 bits.
inline std::uint64_t Round40(std::uint64_t squares) {
  const int length = 64 - std::countl_zero(squares | 1);
  const int dropped = length > 40 ? length - 40 : 0;
  const std::uint64_t half = (std::uint64_t{1} << dropped) >> 1;
  return (squares + half) & ~((std::uint64_t{1} << dropped) - 1);
}

// kept * 2^-33. kept may be 2^63, beyond a signed conversion; it is odd only
// below 2^40, so both halves convert exactly.
inline double KeptToEnergy(std::uint64_t kept) {
  const double high = static_cast<double>(static_cast<std::int64_t>(kept >> 1));
  const double low = static_cast<double>(static_cast<std::int64_t>(kept & 1));
  return high * 0x1p-32 + low * 0x1p-33;
}

// Stands for "no bit at all" (a zero sum, energies all 0) and keeps
// 2^64 * granularity finite.
constexpr double MaxGranularity = 0x1p900;

// The lowest bit set in x >= 2^-33, as a power of two.
double LowestBit(double x) {
  if (x == 0.0) return MaxGranularity;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t significand = (bits & 0x000FFFFFFFFFFFFF) | 0x0010000000000000;
  const auto exponent = static_cast<int>(bits >> 52) - 1075;
  return std::ldexp(1.0, exponent + std::countr_zero(significand));
}

// ---- The reference arithmetic, for the thresholds and the rare exact cases ----

// The bin index of the velocity module, from the squares: vx * vx + vy * vy
// is squares * 2^-32 exactly, since squares has at most 64 significant bits.
int ReferenceBin(std::uint64_t squares, std::int16_t binCount, double speedRange) {
  const Extended sum = static_cast<Extended>(squares) * 0x1p-32L;
  return BinIndex(ToFloat48(std::sqrt(sum)), binCount, speedRange);
}

// The bin index never falls as the squares grow (every step rounds to nearest
// and binCount, speedRange are positive), so the least squares of bin k or
// more is found by search. below is known to give a bin under k (or is 0),
// guess is near the answer.
std::uint64_t LeastSquaresOfBin(int k, std::uint64_t below, std::uint64_t guess,
                                std::int16_t binCount, double speedRange) {
  auto reaches = [&](std::uint64_t s) { return ReferenceBin(s, binCount, speedRange) >= k; };
  if (reaches(below)) return below;
  if (below == MaxSquares) return Unreached;
  std::uint64_t no = below, yes;
  guess = std::clamp(guess, below + 1, MaxSquares);
  std::uint64_t step = 1 + (guess >> 38);  // a few times the spread of the Float48 rounding
  if (reaches(guess)) {
    yes = guess;
    while (yes - no > step) {
      const std::uint64_t s = yes - step;
      if (!reaches(s)) {
        no = s;
        break;
      }
      yes = s;
      step *= 2;
    }
  } else {
    no = guess;
    for (;;) {
      if (MaxSquares - no <= step) {
        if (!reaches(MaxSquares)) return Unreached;
        yes = MaxSquares;
        break;
      }
      const std::uint64_t s = no + step;
      if (reaches(s)) {
        yes = s;
        break;
      }
      no = s;
      step *= 2;
    }
  }
  while (yes - no > 1) {
    const std::uint64_t s = no + (yes - no) / 2;
    (reaches(s) ? yes : no) = s;
  }
  return yes;
}

// Whether sum + e, rounded once to the double rounded, may round otherwise
// when rounded to 64 bits first: the exact rest (Knuth's two-sum) lies within
// 2^-10 of half an ulp of rounded, but not at it (an exact half-way sum has 64
// bits and rounds to even either way). A rest of 0 never counts, and then
// rounded may be 0; otherwise it is at least 2^-33.
inline bool MayRoundTwice(double sum, double e, double rounded) {
  const double eBack = rounded - sum;
  const double sumBack = rounded - eBack;
  const double rest = (sum - sumBack) + (e - eBack);
  constexpr std::uint64_t ExponentBits = 0x7FF0000000000000;
  const double halfUlp = std::bit_cast<double>(
      (std::bit_cast<std::uint64_t>(rounded) & ExponentBits) - (std::uint64_t{53} << 52));
  const double size = std::fabs(rest);
  return size >= halfUlp * (1.0 - 0x1p-10) && size < halfUlp;
}

// The first of the steps partial[k] + e[k] -> partial[k + 1], from <= k < n,
// that may round twice (n if none): MayRoundTwice several steps at a time.
std::size_t FirstMayRoundTwiceSse2(const double* partial, const double* e, std::size_t from,
                                   std::size_t n) {
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128i exponentBits = _mm_set1_epi64x(0x7FF0000000000000);
  const __m128i ulpsToHalf = _mm_set1_epi64x(std::int64_t{53} << 52);
  const __m128d near = _mm_set1_pd(1.0 - 0x1p-10);
  std::size_t k = from;
  for (; k + 2 <= n; k += 2) {
    const __m128d sum = _mm_loadu_pd(partial + k), energy = _mm_loadu_pd(e + k);
    const __m128d rounded = _mm_loadu_pd(partial + k + 1);
    const __m128d eBack = _mm_sub_pd(rounded, sum);
    const __m128d sumBack = _mm_sub_pd(rounded, eBack);
    const __m128d rest = _mm_add_pd(_mm_sub_pd(sum, sumBack), _mm_sub_pd(energy, eBack));
    const __m128d size = _mm_and_pd(rest, magnitude);
    const __m128d halfUlp = _mm_castsi128_pd(
        _mm_sub_epi64(_mm_and_si128(_mm_castpd_si128(rounded), exponentBits), ulpsToHalf));
    const int lanes = _mm_movemask_pd(
        _mm_and_pd(_mm_cmpge_pd(size, _mm_mul_pd(halfUlp, near)), _mm_cmplt_pd(size, halfUlp)));
    if (lanes != 0) return k + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(lanes)));
  }
  for (; k < n; ++k) {
    if (MayRoundTwice(partial[k], e[k], partial[k + 1])) return k;
  }
  return n;
}

[[gnu::target("avx2")]] std::size_t FirstMayRoundTwiceAvx2(const double* partial, const double* e,
                                                           std::size_t from, std::size_t n) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256i exponentBits = _mm256_set1_epi64x(0x7FF0000000000000);
  const __m256i ulpsToHalf = _mm256_set1_epi64x(std::int64_t{53} << 52);
  const __m256d near = _mm256_set1_pd(1.0 - 0x1p-10);
  std::size_t k = from;
  for (; k + 4 <= n; k += 4) {
    const __m256d sum = _mm256_loadu_pd(partial + k), energy = _mm256_loadu_pd(e + k);
    const __m256d rounded = _mm256_loadu_pd(partial + k + 1);
    const __m256d eBack = _mm256_sub_pd(rounded, sum);
    const __m256d sumBack = _mm256_sub_pd(rounded, eBack);
    const __m256d rest = _mm256_add_pd(_mm256_sub_pd(sum, sumBack), _mm256_sub_pd(energy, eBack));
    const __m256d size = _mm256_and_pd(rest, magnitude);
    const __m256d halfUlp = _mm256_castsi256_pd(
        _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(rounded), exponentBits), ulpsToHalf));
    // Ordered, signalling comparisons, as the scalar ones; no operand is a NaN.
    const int lanes = _mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(size, _mm256_mul_pd(halfUlp, near), _CMP_GE_OS), _mm256_cmp_pd(size, halfUlp, _CMP_LT_OS)));
    if (lanes != 0) return k + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(lanes)));
  }
  return FirstMayRoundTwiceSse2(partial, e, k, n);
}

// Sums a window in doubles (partial[k] the sum before step k) and checks its
// steps as it goes: the checks of four steps run beside the next four adds,
// which wait on each other. Returns the sum; suspect tells whether any step
// may round twice.
[[gnu::target("avx2")]] double SumAndCheckAvx2(double sum, const double* e, std::size_t n,
                                               double* partial, bool& suspect) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256i exponentBits = _mm256_set1_epi64x(0x7FF0000000000000);
  const __m256i ulpsToHalf = _mm256_set1_epi64x(std::int64_t{53} << 52);
  const __m256d near = _mm256_set1_pd(1.0 - 0x1p-10);
  __m256d any = _mm256_setzero_pd();
  double s = sum;
  partial[0] = s;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const double s0 = s + e[k], s1 = s0 + e[k + 1], s2 = s1 + e[k + 2], s3 = s2 + e[k + 3];
    partial[k + 1] = s0;
    partial[k + 2] = s1;
    partial[k + 3] = s2;
    partial[k + 4] = s3;
    const __m256d before = _mm256_set_pd(s2, s1, s0, s), rounded = _mm256_set_pd(s3, s2, s1, s0);
    s = s3;
    const __m256d energy = _mm256_loadu_pd(e + k);
    const __m256d eBack = _mm256_sub_pd(rounded, before);
    const __m256d sumBack = _mm256_sub_pd(rounded, eBack);
    const __m256d rest = _mm256_add_pd(_mm256_sub_pd(before, sumBack), _mm256_sub_pd(energy, eBack));
    const __m256d size = _mm256_and_pd(rest, magnitude);
    const __m256d halfUlp = _mm256_castsi256_pd(
        _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(rounded), exponentBits), ulpsToHalf));
    any = _mm256_or_pd(any, _mm256_and_pd(_mm256_cmp_pd(size, _mm256_mul_pd(halfUlp, near), _CMP_GE_OS),
                                          _mm256_cmp_pd(size, halfUlp, _CMP_LT_OS)));
  }
  bool found = _mm256_movemask_pd(any) != 0;
  for (; k < n; ++k) {
    const double before = s;
    s += e[k];
    partial[k + 1] = s;
    found = found || MayRoundTwice(before, e[k], s);
  }
  suspect = found;
  return s;
}

// Steps whose sums all stay in the binade [2^E, 2^(E+1)) of the first sum
// s > 0: there the 64-bit grid is g = 2^(E-63) and the 53-bit one u = 2048 g,
// and s is a multiple of u. So each step adds to the sum RN_u(RN_g(e)), which
// does not depend on the sum (a half-way point between multiples of g goes to
// the even one whatever s is, since s / g is even), except at a half-way point
// between multiples of u, where the even one depends on the sum: a tie. Up to
// a tie the values are multiples of u that add exactly, in any order, four at
// a time; a tie step itself is the double sum of the sum and RN_g(e), rounded
// once from its 64-bit value. Sums as many of e[0..n) into sum as it can so,
// while the binade holds; returns how many.
constexpr std::size_t DenseTies = 32;

// The grids of the binade [2^E, 2^(E+1)), from toG = 2^(E-11), toU = 2^E and
// halfU = u / 2: adding 2^(E-11) to x < 2^(E-11) rounds x to a multiple of g,
// ties to even; x >= 2^(E-11) is one already. Likewise 2^E for u.
struct BinadeGrids {
  __m256d ToG, ToU, HalfU, Magnitude;
};
[[gnu::target("avx2")]] inline BinadeGrids GridsOfBinade(double toG, double toU, double halfU) {
  return {_mm256_set1_pd(toG), _mm256_set1_pd(toU), _mm256_set1_pd(halfU),
          _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))};
}
// RN_g(e) and RN_u(RN_g(e)) of four energies; returns the lanes where the
// second rounding met a tie of the u grid.
[[gnu::target("avx2"), gnu::always_inline]] inline int OntoGridsAvx2(__m256d energy, const BinadeGrids& grids,
                                                                    __m256d& onG, __m256d& onU) {
  onG = _mm256_blendv_pd(energy, _mm256_sub_pd(_mm256_add_pd(energy, grids.ToG), grids.ToG),
                         _mm256_cmp_pd(energy, grids.ToG, _CMP_LT_OS));
  onU = _mm256_blendv_pd(onG, _mm256_sub_pd(_mm256_add_pd(onG, grids.ToU), grids.ToU),
                         _mm256_cmp_pd(onG, grids.ToU, _CMP_LT_OS));
  return _mm256_movemask_pd(
      _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(onG, onU), grids.Magnitude), grids.HalfU, _CMP_EQ_OQ));
}

// OntoGridsAvx2 for energies all below 2^(E-11): then both roundings are
// needed in every lane, and no choice is made.
[[gnu::target("avx2"), gnu::always_inline]] inline int OntoGridsBelowGAvx2(__m256d energy, const BinadeGrids& grids,
                                                                          __m256d& onG, __m256d& onU) {
  onG = _mm256_sub_pd(_mm256_add_pd(energy, grids.ToG), grids.ToG);
  onU = _mm256_sub_pd(_mm256_add_pd(onG, grids.ToU), grids.ToU);
  return _mm256_movemask_pd(
      _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(onG, onU), grids.Magnitude), grids.HalfU, _CMP_EQ_OQ));
}

[[gnu::target("avx2")]] std::size_t SumWithinBinadeAvx2(double& sum, const double* e, std::size_t n) {
  const auto exponent = std::bit_cast<std::uint64_t>(sum) >> 52;  // sum >= 2^-33, so >= 990
  const auto power = [&](int shift) {
    return std::bit_cast<double>((exponent + static_cast<std::uint64_t>(shift + 64) - 64) << 52);
  };
  const double toG = power(-11), toU = power(0), halfU = power(-53), top = power(1);
  const BinadeGrids grids = GridsOfBinade(toG, toU, halfU);
  alignas(32) double onGLanes[4], onULanes[4], totalLanes[4];
  double base = sum;        // the sum before step k
  std::size_t k = 0;
  for (;;) {
    const std::size_t start = k;
    __m256d total = _mm256_setzero_pd();
    int tieLanes = 0;
    for (; k + 4 <= n; k += 4) {
      __m256d onG, onU;
      tieLanes = OntoGridsAvx2(_mm256_loadu_pd(e + k), grids, onG, onU);
      if (tieLanes != 0) {
        _mm256_store_pd(onGLanes, onG);
        _mm256_store_pd(onULanes, onU);
        break;
      }
      total = _mm256_add_pd(total, onU);
    }
    _mm256_store_pd(totalLanes, total);
    double added = (totalLanes[0] + totalLanes[1]) + (totalLanes[2] + totalLanes[3]);
    std::size_t tie = n;
    double tieOnG = 0.0;
    if (tieLanes != 0) {
      const auto lane = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(tieLanes)));
      for (std::size_t j = 0; j < lane; ++j) added += onULanes[j];
      tie = k + lane;
      tieOnG = onGLanes[lane];
    } else {
      for (; k < n; ++k) {
        const double onG = e[k] < toG ? (e[k] + toG) - toG : e[k];
        const double onU = onG < toU ? (onG + toU) - toU : onG;
        if (std::fabs(onG - onU) == halfU) {
          tie = k;
          tieOnG = onG;
          break;
        }
        added += onU;
      }
    }
    // Every partial sum is below the last, so all are exact if it is below
    // 2^(E+1); otherwise this run counts for nothing.
    const double before = base + added;
    if (!(before < top)) {
      sum = base;
      return start;
    }
    if (tie == n) {
      sum = before;
      return n;
    }
    // The exact sum before + e must be in the binade too, or RN_g(e) would not
    // be its 64-bit rounding: then stop before the tie.
    const double after = before + tieOnG;
    if (!(after < top)) {
      sum = before;
      return tie;
    }
    base = after;
    k = tie + 1;
    // Ties close together cost more than the steps they save.
    if (k - start < DenseTies) {
      sum = base;
      return k;
    }
  }
}

const bool HasAvx2Instructions = __builtin_cpu_supports("avx2");
bool HasAvx2 = HasAvx2Instructions;

std::size_t FirstMayRoundTwice(const double* partial, const double* e, std::size_t from, std::size_t n) {
  return HasAvx2 ? FirstMayRoundTwiceAvx2(partial, e, from, n) : FirstMayRoundTwiceSse2(partial, e, from, n);
}

// The rare step of the energy chain where rounding the exact sum to 64 bits
// can land on a half-way point of the double grid: formed as the velocity
// module forms every step.
[[gnu::noinline, gnu::cold]] double ExactEnergyStep(double sum, double e) {
  // e holds a Float48 exactly, so taking it back is no rounding.
  return AddEnergy(sum, ToFloat48(e));
}

// ---- The per-record kernels, four records at a time ----

// The squares of four records (a * a + b * b of the signed halves of each
// 64-bit lane), exact: each square is at most 2^62.
[[gnu::target("avx2")]] inline __m256i SquaresAvx2(__m256i records) {
  const __m256i high = _mm256_srli_epi64(records, 32);
  return _mm256_add_epi64(_mm256_mul_epi32(records, records), _mm256_mul_epi32(high, high));
}

// The values below 2^32 of four lanes as doubles, exactly: with the exponent
// of 2^52 put above them, the double is 2^52 + value.
[[gnu::target("avx2")]] inline __m256d SmallToDoubleAvx2(__m256i values) {
  const __m256i twoTo52 = _mm256_set1_epi64x(0x4330000000000000);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(values, twoTo52)),
                       _mm256_castsi256_pd(twoTo52));
}

// Round40 and KeptToEnergy of four squares. A square has more than 40 bits
// only when its upper half is not zero: then it has 32 plus the length of that
// half, which the exponent of the half converted to a double tells (and an
// upper half of 0 converts to 0, whose exponent field of 0 gives a length
// below 8, so nothing is dropped). Returns the kept squares; energy is
// kept * 2^-33, formed as (kept / 2^dropped) * 2^(dropped - 33): the first
// factor is below 2^41 and converts exactly, the second is a power of two.
[[gnu::target("avx2")]] inline __m256i Round40Avx2(__m256i squares, __m256d& energy) {
  const __m256d upper = SmallToDoubleAvx2(_mm256_srli_epi64(squares, 32));
  // The upper half's length less 8: (exponent field - 1023 + 1) - 8.
  const __m256i lengthOver = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_castpd_si256(upper), 52),
                                              _mm256_set1_epi64x(1030));
  // At most 24 when positive; a negative 64-bit lane is all ones above, so a
  // 32-bit maximum with 0 clears both halves of it.
  const __m256i dropped = _mm256_max_epi32(lengthOver, _mm256_setzero_si256());
  const __m256i unit = _mm256_sllv_epi64(_mm256_set1_epi64x(1), dropped);
  const __m256i half = _mm256_srli_epi64(unit, 1);
  const __m256i below = _mm256_sub_epi64(unit, _mm256_set1_epi64x(1));
  const __m256i kept = _mm256_andnot_si256(below, _mm256_add_epi64(squares, half));
  const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(dropped, _mm256_set1_epi64x(990)), 52));
  energy = _mm256_mul_pd(SmallToDoubleAvx2(_mm256_srlv_epi64(kept, dropped)), scale);
  return kept;
}

// BlockEnergies four records at a time; returns the OR of the kept squares.
// energies may be records: each lane is read before it is written.
// total: about what they add up to (a plain sum, for GuessExponent).
[[gnu::target("avx2")]] std::uint64_t BlockEnergiesAvx2(const std::uint8_t* records, std::size_t count,
                                                        double* energies, std::size_t& done, double& total) {
  __m256i bits = _mm256_setzero_si256();
  __m256d sum = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(records + i * RecordBytes));
    __m256d energy;
    const __m256i kept = Round40Avx2(SquaresAvx2(in), energy);
    bits = _mm256_or_si256(bits, kept);
    sum = _mm256_add_pd(sum, energy);
    _mm256_storeu_pd(energies + i, energy);
  }
  alignas(32) std::uint64_t lanes[4];
  alignas(32) double sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), bits);
  _mm256_store_pd(sums, sum);
  done = i;
  total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  return lanes[0] | lanes[1] | lanes[2] | lanes[3];
}

// CountBins eight records at a time, in single precision throughout: each
// component to float (2^-24), its square (2^-24 more, twice the first: 3 in
// all), the sum of two (2^-24), the root (half of that, and 2^-24), Scale
// (2^-24 + 2^-52) and the product (2^-24) put root * Scale within less than
// 2^-21 of x = sqrt(squares) 2^-16 binCount / speedRange, relatively; below
// the clamp at 1025 that is under 2^-11, and the add of 0.5 under 2^-14 more.
// The velocity module's ratio is x within 2^-39 of x (the Float48 speed, then
// extended steps). So where the guess g lies at least 2^-9 from a whole
// number, floor(g) is the bin, below 1025 and never a tie. Elsewhere (next to
// a bin edge, beyond the table, a clamped Scale) the exact squares and the
// thresholds confirm the guess, or the scalar search decides.
// Returns how many records it counted.
[[gnu::target("avx2")]] std::size_t CountBinsAvx2(const std::uint8_t* records, std::size_t count,
                                                  const BinThresholds& table, std::uint64_t counts[BinSlots]) {
  const __m256 scale = _mm256_set1_ps(table.Scale), half = _mm256_set1_ps(0.5f);
  const __m256 last = _mm256_set1_ps(BinSlots - 1);
  // Scale is only bounded, not rounded, from 2^90 on: then nothing is trusted.
  const __m256 margin = _mm256_set1_ps(table.Scale < 0x1p89f ? 0x1p-9f : 2.0f);
  const __m256 otherMargin = _mm256_sub_ps(_mm256_set1_ps(1.0f), margin);
  // The pairwise add takes records 0, 1, 4, 5 into the low half and 2, 3, 6,
  // 7 into the high one: lane j holds record RecordOfLane[j].
  static constexpr int RecordOfLane[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  alignas(32) std::int32_t binLanes[8];
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const auto* at = reinterpret_cast<const __m256i*>(records + i * RecordBytes);
    const __m256 first = _mm256_cvtepi32_ps(_mm256_loadu_si256(at));
    const __m256 second = _mm256_cvtepi32_ps(_mm256_loadu_si256(at + 1));
    const __m256 squares = _mm256_hadd_ps(_mm256_mul_ps(first, first), _mm256_mul_ps(second, second));
    const __m256 guess = _mm256_min_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sqrt_ps(squares), scale), half), last);
    const __m256i bins = _mm256_cvttps_epi32(guess);
    const __m256 fraction = _mm256_sub_ps(guess, _mm256_floor_ps(guess));  // exact
    const __m256 clear = _mm256_and_ps(_mm256_cmp_ps(fraction, margin, _CMP_GE_OQ),
                                       _mm256_cmp_ps(fraction, otherMargin, _CMP_LE_OQ));
    if (_mm256_movemask_ps(clear) == 0xFF) {
      // The bins taken out of the register two at a time: through memory,
      // the eight loads wait on the store of all of them.
      const __m128i low = _mm256_castsi256_si128(bins), high = _mm256_extracti128_si256(bins, 1);
      const auto pairs = [&](std::uint64_t pair) {
        ++counts[pair & 0xFFFFFFFF];
        ++counts[pair >> 32];
      };
      pairs(static_cast<std::uint64_t>(_mm_cvtsi128_si64(low)));
      pairs(static_cast<std::uint64_t>(_mm_extract_epi64(low, 1)));
      pairs(static_cast<std::uint64_t>(_mm_cvtsi128_si64(high)));
      pairs(static_cast<std::uint64_t>(_mm_extract_epi64(high, 1)));
      continue;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(binLanes), bins);
    for (int lane = 0; lane < 8; ++lane) {
      const std::uint64_t sq = SquaredComponents(records + (i + RecordOfLane[lane]) * RecordBytes);
      int k = binLanes[lane];
      if (sq < table.Least[k] || sq >= table.Least[k + 1]) k = BinOfSquares(sq, table);
      ++counts[k];
    }
  }
  return i;
}

// below: a power of two above every energy (from the OR of the kept squares,
// which no kept square exceeds).
double BlockEnergiesSummed(const std::uint8_t* records, std::size_t count, double* energies, double& total,
                           double& below) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  total = 0.0;
  if (HasAvx2) bits = BlockEnergiesAvx2(records, count, energies, i, total);
  for (; i < count; ++i) {
    const std::uint64_t kept = Round40(SquaredComponents(records + i * RecordBytes));
    bits |= kept;
    energies[i] = KeptToEnergy(kept);
    total += energies[i];
  }
  below = std::ldexp(1.0, std::bit_width(bits) - 33);
  return bits == 0 ? MaxGranularity : std::ldexp(1.0, std::countr_zero(bits) - 33);
}

// ---- The chain in parallel ----
//
// A worker that knows the binade [2^E, 2^(E+1)) its chunk's sums will be in
// can sum the chunk for the chain in advance: within the binade every step
// adds RN_u(RN_g(e)) (SumWithinBinadeAvx2 above says why), except at a tie,
// where the even neighbour depends on the parity of the sum in units of u at
// that step, that is on the parity of the chunk's first sum (unknown yet)
// plus that of what the chunk added before the tie (known). So it sums the
// chunk twice at once, once for a first sum even and once for an odd one;
// the chain then takes the chunk in one step, sum + Total[parity], when its
// sum is in binade E and the result stays below 2^(E+1) (then every sum
// between was in the binade too: the steps only add). Otherwise the chain
// takes the chunk step by step, as before: a wrong guess costs time only.
struct ChunkSums {
  int Exponent;      // E as the exponent field of 2^E; 0: no sums made
  double Totals[2];  // what the chunk adds, for a first sum / u even, odd
};

// The exponent field of the binade the chain's sum should be in at this
// chunk, guessed from the sum of the chunks before knownChunks (knownSum, the
// chain's latest) and the chunk's own energies, as if every chunk between had
// the same (a gas is much the same throughout a file); 0 for no guess.
unsigned GuessExponent(std::uint32_t chunk, double chunkEnergy, std::uint32_t knownChunks, double knownSum) {
  if (chunk == 0 || !(chunkEnergy > 0.0)) return 0;
  if (knownChunks > chunk) {
    knownChunks = 0;
    knownSum = 0.0;
  }
  const double first = knownSum + (chunk - knownChunks) * chunkEnergy, last = first + chunkEnergy;
  const auto exponent = static_cast<unsigned>(std::bit_cast<std::uint64_t>(first) >> 52);
  // A chunk expected to leave its binade would be taken step by step anyway.
  if (static_cast<unsigned>(std::bit_cast<std::uint64_t>(last) >> 52) != exponent) return 0;
  return exponent;
}

[[gnu::target("avx2")]] inline double LaneSumAvx2(__m256d lanes) {
  alignas(32) double each[4];
  _mm256_store_pd(each, lanes);
  return (each[0] + each[1]) + (each[2] + each[3]);
}

// The sums of SumForBinadeAvx2 with the grid function given.
template <int (*OntoGrids)(__m256d, const BinadeGrids&, __m256d&, __m256d&)>
[[gnu::target("avx2"), gnu::always_inline]] inline void SumForBinadeOnGridsAvx2(const double* e, std::size_t n,
                                                                              ChunkSums& sums) {
  const auto power = [&](int shift) {
    return std::bit_cast<double>(
        (static_cast<std::uint64_t>(sums.Exponent) + static_cast<std::uint64_t>(shift + 64) - 64) << 52);
  };
  const double toG = power(-11), toU = power(0), u = power(-52), halfU = power(-53);
  const double perUnit = 1.0 / u;  // a power of two: exact
  const BinadeGrids grids = GridsOfBinade(toG, toU, halfU);
  // Every value below is a multiple of u under 2^E (or the chunk is of no
  // use and the chain finds out): the sums are exact in any order. A step
  // that is no tie adds the same to both totals.
  double (&totals)[2] = sums.Totals;
  __m256d run = _mm256_setzero_pd();
  alignas(32) double onGLanes[4], onULanes[4];
  auto step = [&](double onG, double onU) {
    if (std::fabs(onG - onU) != halfU) {
      totals[0] += onU;
      totals[1] += onU;
      return;
    }
    const double down = onU < onG ? onU : onU - u;
    for (int parity = 0; parity < 2; ++parity) {
      // The sum's parity in units of u before this step decides the tie.
      const auto before = static_cast<std::uint64_t>(totals[parity] * perUnit) + parity;
      const auto downUnits = static_cast<std::uint64_t>(down * perUnit);
      totals[parity] += ((before + downUnits) & 1) == 0 ? down : down + u;
    }
  };
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m256d onG, onU;
    const int tieLanes = OntoGrids(_mm256_loadu_pd(e + k), grids, onG, onU);
    if (tieLanes == 0) {
      run = _mm256_add_pd(run, onU);
      continue;
    }
    const double added = LaneSumAvx2(run);
    totals[0] += added;
    totals[1] += added;
    run = _mm256_setzero_pd();
    _mm256_store_pd(onGLanes, onG);
    _mm256_store_pd(onULanes, onU);
    for (int lane = 0; lane < 4; ++lane) step(onGLanes[lane], onULanes[lane]);
  }
  const double added = LaneSumAvx2(run);
  totals[0] += added;
  totals[1] += added;
  for (; k < n; ++k) {
    const double onG = e[k] < toG ? (e[k] + toG) - toG : e[k];
    step(onG, onG < toU ? (onG + toU) - toU : onG);
  }
}

// Adds e[0..n) to sums, a chunk summed so far for its binade (its Exponent set,
// its Totals what the steps before added for either first parity), so that
// a chunk is summed block by block while each block's energies are at hand.
// below: every energy is below it. Past the first few chunks of a file the
// sum is far larger than any energy, and every energy is below 2^(E-11).
[[gnu::target("avx2")]] void SumForBinadeAvx2(const double* e, std::size_t n, ChunkSums& sums, double below) {
  const auto toG = std::bit_cast<double>((static_cast<std::uint64_t>(sums.Exponent) - 11) << 52);
  if (below <= toG) {
    SumForBinadeOnGridsAvx2<OntoGridsBelowGAvx2>(e, n, sums);
  } else {
    SumForBinadeOnGridsAvx2<OntoGridsAvx2>(e, n, sums);
  }
}

// The chain's step over a whole chunk summed in advance; false where the
// chunk must be taken step by step.
bool TakeSummedChunk(double& sum, const ChunkSums& sums) {
  if (sums.Exponent == 0 || !(sum > 0.0)) return false;
  const auto bits = std::bit_cast<std::uint64_t>(sum);
  if (static_cast<int>(bits >> 52) != sums.Exponent) return false;
  // sum / u is the 53-bit significand, odd or even with its last bit.
  const double next = sum + sums.Totals[bits & 1];
  if (!(next < std::bit_cast<double>(static_cast<std::uint64_t>(sums.Exponent + 1) << 52))) return false;
  sum = next;
  return true;
}

// ---- Worker threads ----
//
// The workers fetch chunks of the file with pread, in file order as they come
// free, into a ring of slots, and work each chunk where it lies: the first
// pass turns the records into their energies in place (8 bytes each), the
// second counts them into the worker's own bins. In the first pass the chain
// thread sums the chunks in file order; in the second it counts beside the
// workers. The main thread takes the chunks in file order too: it shows the
// progress, stops at the first chunk that came short, and frees each slot
// once its chunk is done with. Where no thread can be started (an address
// space or a process limit), the main thread does all of it, chunk by chunk.

constexpr int MaxWorkers = 16;
constexpr std::size_t ChunkRecords = std::size_t{1} << 15;  // 256 KiB
// The first pass's energies are summed in advance in blocks of 16 KiB.
constexpr std::size_t SumBlockRecords = 2048;
constexpr int Slots = 2 * MaxWorkers;
// Passes of this many chunks or fewer run on the main thread alone.
constexpr std::uint32_t AloneChunks = 4;
// Spins before a waiting thread sleeps; other programs may hold the cores.
// Where the passes' threads outnumber the cores (two of them, or four), a
// spinning waiter holds the core the thread it waits for needs: there it
// spins only a little (on two cores, 6.5 % of the run's processor time went
// to the spins, by perf).
constexpr int SpinsBeforeSleep = 256;
constexpr int SpinsBeforeSleepOutnumbered = 16;
bool spinsSetForTests = false;
// The shape of the passes; tests make the chunks small and the waits short so
// that the handoffs between the threads run many times in little time.
std::size_t chunkRecords = ChunkRecords;
int spinsBeforeSleep = SpinsBeforeSleep;
int wantedWorkers = 0;  // 0: from the cores

// The first pass's energies of a chunk, kept until the chain has summed it.
alignas(4096) double slotData[Slots][ChunkRecords];
// Each worker reads its chunks into a buffer of its own, which stays in its
// cache, so that the read's copy writes where the lines already are: read
// into the chunk's slot instead, the first pass's reads took half as long
// again as the second's, and the whole run on 200M records 4 % longer. The
// last is the chain thread's, in the second pass.
alignas(4096) std::uint8_t readData[MaxWorkers + 1][ChunkRecords * RecordBytes];
// Each handoff word is published by one side and waited on by the other:
// what a thread wrote before it published is seen by the thread whose wait it
// ends (runtime/handoff.h).
struct alignas(64) SlotState {
  HandoffWord Ready;        // chunk number + 1 once worked: worker -> main, chain
  HandoffWord Free;         // the chunk that may fill the slot next: main -> workers
  std::size_t Records;      // how many the read brought
  double Granularity;       // first pass: divides every energy
  ChunkSums Sums;           // first pass: the chunk summed in advance, if it could be
  HandoffWord Chained;      // first pass: chunk number + 1 once summed: chain -> main
};
SlotState slotStates[Slots];
struct alignas(64) WorkerCounts {
  std::uint64_t Counts[BinSlots];
};
WorkerCounts workerCounts[MaxWorkers + 1];  // the last: the chain thread's
BinThresholds passThresholds;

enum class PassKind { Energies, Counts };

int workerCount = 0;
bool threadsStarted = false;  // workerCount 0 after it: the main thread alone
// A pass begins when the main thread publishes the next generation (the job's
// settings written before it) and ends when every worker has advanced
// jobsDone (its counts written before it).
alignas(64) HandoffWord jobGeneration;
alignas(64) HandoffWord jobsDone;
alignas(64) std::atomic<std::uint32_t> nextChunk{0};
// The energy chain runs on a thread of its own, so that the main thread's
// progress displays are not in its way. In the second pass it is one more
// worker (part workerCount), and advances jobsDone as they do.
alignas(64) HandoffWord chainGeneration;
double chainSum;
std::uint32_t chunksChainedWhole;  // published with chainSum
// How far the chain has come, for the workers' guesses of the binade: the
// sum after the first chainedChunks chunks. Only a hint, read relaxed: any
// value a worker sees (the pass's start, a later pair, or the sum of one
// chunk with the count of the next) makes a guess, and a wrong guess costs
// time only, since the chain checks every chunk's binade before it takes the
// chunk whole.
alignas(64) std::atomic<double> chainedSum{0.0};
std::atomic<std::uint32_t> chainedChunks{0};
alignas(64) PassKind jobKind;
int jobFile;
std::uint32_t jobChunks;
std::int32_t jobRecords;

void WaitUntil(HandoffWord& word, std::uint32_t value) { WaitUntilAtLeast(word, value, spinsBeforeSleep); }

// Reads up to bytes at offset; fewer only at the end of the file or on an
// error, which the main thread turns into the stop of the per-record reader.
std::size_t ReadChunk(void* into, std::size_t bytes, std::int64_t offset) {
  auto* to = static_cast<std::uint8_t*>(into);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = pread(jobFile, to + done, bytes - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

void WorkChunks(int part) {
  for (;;) {
    const std::uint32_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= jobChunks) return;
    SlotState& state = slotStates[chunk % Slots];
    WaitUntil(state.Free, chunk);
    const std::int64_t first = static_cast<std::int64_t>(chunk) * static_cast<std::int64_t>(chunkRecords);
    const std::size_t want = std::min<std::int64_t>(static_cast<std::int64_t>(chunkRecords), jobRecords - first);
    const std::uint8_t* records = readData[part];
    const std::size_t got = ReadChunk(readData[part], want * RecordBytes, first * RecordBytes) / RecordBytes;
    if (jobKind == PassKind::Energies) {
      // The chain may need the energies, so they stay in the chunk's slot
      // until it is freed.
      double* data = slotData[chunk % Slots];
      // Block by block, each block's energies summed in advance while they
      // are still in the nearest cache. The binade is guessed after the
      // first block, as if the whole chunk were like it.
      state.Granularity = MaxGranularity;
      state.Sums = ChunkSums{0, {0.0, 0.0}};
      for (std::size_t from = 0; from < got; from += SumBlockRecords) {
        const std::size_t n = std::min(SumBlockRecords, got - from);
        double total, below;
        state.Granularity = std::min(state.Granularity,
                                     BlockEnergiesSummed(records + from * RecordBytes, n, data + from, total, below));
        if (from == 0 && HasAvx2) {
          const std::uint32_t known = chainedChunks.load(std::memory_order_relaxed);
          state.Sums.Exponent = static_cast<int>(
              GuessExponent(chunk, total * got / n, known, chainedSum.load(std::memory_order_relaxed)));
        }
        if (state.Sums.Exponent != 0) SumForBinadeAvx2(data + from, n, state.Sums, below);
      }
    } else {
      CountBins(records, got, passThresholds, workerCounts[part].Counts);
    }
    state.Records = got;
    Publish(state.Ready, chunk + 1);
  }
}

void WorkerMain(int part) {
  // A worker takes part in every pass once: the main thread waits for all of
  // them before it publishes the next generation.
  for (std::uint32_t generation = 1;; ++generation) {
    WaitUntil(jobGeneration, generation);
    WorkChunks(part);
    Advance(jobsDone);
  }
}

void ChainMain() {
  for (std::uint32_t generation = 1;; ++generation) {
    WaitUntil(chainGeneration, generation);
    if (jobKind == PassKind::Counts) {
      WorkChunks(workerCount);
      Advance(jobsDone);
      continue;
    }
    // The next pass may be set up as soon as the last chunk is summed.
    const std::uint32_t chunks = jobChunks;
    double sum = 0.0;
    std::uint32_t whole = 0;
    for (std::uint32_t chunk = 0; chunk < chunks; ++chunk) {
      SlotState& state = slotStates[chunk % Slots];
      WaitUntil(state.Ready, chunk + 1);
      // Sums and the energies were written before Ready was published.
      if (TakeSummedChunk(sum, state.Sums)) {
        ++whole;
      } else {
        sum = ChainEnergies(sum, slotData[chunk % Slots], state.Records, state.Granularity);
      }
      chainedSum.store(sum, std::memory_order_relaxed);
      chainedChunks.store(chunk + 1, std::memory_order_relaxed);
      if (chunk + 1 == chunks) {
        chainSum = sum;
        chunksChainedWhole = whole;
      }
      Publish(state.Chained, chunk + 1);
    }
  }
}

// A child forked between the passes (a test's death check) has none of the
// threads; it starts its own.
void ForgetWorkersInChild() {
  workerCount = 0;
  threadsStarted = false;
  ResetHandoff(jobGeneration, 0);
  ResetHandoff(chainGeneration, 0);
  ResetHandoff(jobsDone, 0);
}

// The cores this process may run on (a taskset or a container's share), not
// the ones the machine has.
int CoresWeMayUse() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(CPU_COUNT(&mask), 1);
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

// false when the system will not give us a thread.
template <typename Body>
bool StartThread(Body body) {
  try {
    std::thread(body).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The threads live for the rest of the program, asleep between the passes.
void StartWorkers() {
  if (threadsStarted) return;
  threadsStarted = true;
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, ForgetWorkersInChild) == 0;
  (void)forkHandled;
  // The workers, the chain thread (which counts in the second pass) and the
  // main thread's displays together on no more threads than cores: measured
  // (50M and 200M records), one thread more than the cores costs a third
  // more time on 15 of them, as a thread waited for is preempted. On two
  // cores and four, where the chain and the displays are little work beside
  // the workers', a worker each (two) or all but one (four) was quickest.
  const int cores = CoresWeMayUse();
  const int share = cores <= 2 ? cores : cores <= 4 ? cores - 1 : cores - 2;
  const int wanted = std::clamp(wantedWorkers > 0 ? wantedWorkers : share, 1, MaxWorkers);
  // The workers, the chain thread and the main thread; set before any of
  // them starts, since each reads it at its first wait.
  if (!spinsSetForTests && wanted + 2 > cores) spinsBeforeSleep = SpinsBeforeSleepOutnumbered;
  // The threads block the signals that stop the program (they inherit the
  // mask), so that the main thread alone handles them.
  sigset_t stops, before;
  sigemptyset(&stops);
  AddStopSignals(stops);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  // The chain thread first: without it the workers are of no use. A worker
  // that cannot be started leaves the others to do its share; one that is
  // started reads workerCount only once the first generation is published.
  workerCount = 0;
  if (StartThread(ChainMain)) {
    while (workerCount < wanted && StartThread([part = workerCount] { WorkerMain(part); })) ++workerCount;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}


// The displays for i = first .. last records read, each shown before the
// read of record i + 1.
void ShowProgressBetween(std::int32_t first, std::int32_t last, std::int32_t total,
                         ProgressDisplay progress) {
  // In 64 bits: the step past the last display of a file of nearly 2^31
  // records is beyond the 32-bit range.
  for (std::int64_t i = (std::int64_t{first} + ProgressEvery - 1) / ProgressEvery * ProgressEvery;
       i <= last && i < total; i += ProgressEvery) {
    progress(static_cast<std::int32_t>(i), total);
  }
}

// The pass on the main thread alone, chunk by chunk through slot 0, with the
// same displays and the same stop at a missing record.
void RunPassAlone(PassKind kind, std::int32_t sampleCount, ProgressDisplay progress) {
  double sum = 0.0;
  for (std::int32_t first = 0; first < sampleCount;) {
    const std::size_t want = std::min<std::size_t>(chunkRecords, static_cast<std::size_t>(sampleCount - first));
    const std::size_t got =
        ReadChunk(slotData[0], want * RecordBytes, static_cast<std::int64_t>(first) * RecordBytes) / RecordBytes;
    const auto end = static_cast<std::int32_t>(first + static_cast<std::int32_t>(got));
    if (got < want) {
      ShowProgressBetween(first, end, sampleCount, progress);
      RunError(100);
    }
    ShowProgressBetween(first, end - 1, sampleCount, progress);
    const auto* records = reinterpret_cast<const std::uint8_t*>(slotData[0]);
    if (kind == PassKind::Energies) {
      const double granularity = BlockEnergies(records, got, slotData[0]);
      sum = ChainEnergies(sum, slotData[0], got, granularity);
    } else {
      CountBins(records, got, passThresholds, workerCounts[0].Counts);
    }
    first = end;
  }
  chainSum = sum;
}

// Runs one pass over the first sampleCount records of the open file: takes
// every chunk in file order, shows the displays of its records and frees its
// slot (in the first pass once the chain has summed it).
void RunPass(PassKind kind, std::int32_t sampleCount, ProgressDisplay progress) {
  const auto chunks =
      static_cast<std::uint32_t>((static_cast<std::size_t>(sampleCount) + chunkRecords - 1) / chunkRecords);
  // Every thread is idle until the generations below are published: they
  // make these settings seen.
  for (int s = 0; s < Slots; ++s) {
    ResetHandoff(slotStates[s].Ready, 0);
    ResetHandoff(slotStates[s].Chained, 0);
    ResetHandoff(slotStates[s].Free, static_cast<std::uint32_t>(s));
  }
  jobKind = kind;
  jobFile = RecordFileDescriptor();
  if (jobFile < 0) {
    // As the per-record reader stops on a file that is not open.
    progress(0, sampleCount);
    RunError(103);
  }
  jobChunks = chunks;
  jobRecords = sampleCount;
  chainSum = 0.0;
  chunksChainedWhole = 0;
  chainedSum.store(0.0, std::memory_order_relaxed);
  chainedChunks.store(0, std::memory_order_relaxed);
  // A file of a few chunks is read sooner than the threads are started.
  if (chunks <= AloneChunks || (StartWorkers(), workerCount == 0)) {
    RunPassAlone(kind, sampleCount, progress);
    return;
  }
  nextChunk.store(0, std::memory_order_relaxed);
  ResetHandoff(jobsDone, 0);
  Publish(chainGeneration, chainGeneration.Value.load(std::memory_order_relaxed) + 1);
  Publish(jobGeneration, jobGeneration.Value.load(std::memory_order_relaxed) + 1);

  for (std::uint32_t chunk = 0; chunk < chunks; ++chunk) {
    SlotState& state = slotStates[chunk % Slots];
    WaitUntil(state.Ready, chunk + 1);
    const auto first = static_cast<std::int32_t>(chunk * chunkRecords);
    const std::size_t want = std::min<std::size_t>(chunkRecords, static_cast<std::size_t>(sampleCount - first));
    const std::size_t got = state.Records;
    const auto end = static_cast<std::int32_t>(first + static_cast<std::int32_t>(got));
    if (got < want) {
      // Record end + 1 is missing: the display before its read, then the
      // stop of the per-record reader.
      ShowProgressBetween(first, end, sampleCount, progress);
      RunError(100);
    }
    ShowProgressBetween(first, end - 1, sampleCount, progress);
    if (kind == PassKind::Energies) WaitUntil(state.Chained, chunk + 1);
    Publish(state.Free, chunk + Slots);
  }
  // In the second pass the chain thread is one of the workers.
  WaitUntil(jobsDone, static_cast<std::uint32_t>(workerCount + (kind == PassKind::Counts ? 1 : 0)));
}

}  // namespace

std::uint64_t SquaredComponents(const std::uint8_t* record) {
  std::int32_t a, b;
  std::memcpy(&a, record, 4);
  std::memcpy(&b, record + 4, 4);
  static_assert(std::endian::native == std::endian::little);
  // Each square is at most 2^62, their sum at most 2^63.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(a) * a) +
         static_cast<std::uint64_t>(static_cast<std::int64_t>(b) * b);
}

double EnergyOfSquares(std::uint64_t squares) { return KeptToEnergy(Round40(squares)); }

double BlockEnergies(const std::uint8_t* records, std::size_t count, double* energies) {
  double total;
  double below;
  return BlockEnergiesSummed(records, count, energies, total, below);
}

double ChainEnergies(double sum, const double* energies, std::size_t count, double granularity) {
  // sum + e in double arithmetic is the exact sum rounded once to 53 bits;
  // the velocity module rounds it to 64 bits first. The two differ only where
  // the 64-bit value is a half-way point of the 53-bit grid, that is where the
  // exact rest of the double sum lies within 2^-12 ulp of half an ulp. (Where
  // the double sum is a power of two, every value that rounds to it once also
  // does twice.) So a window is summed in doubles first, then checked for such
  // steps apart from the chain. With AVX2, runs within a binade go first: they
  // need no chain of adds at all (SumWithinBinadeAvx2).
  // Every sum of the chain and every energy is a multiple of the lesser of
  // granularity and the lowest bit of the first sum, g (rounding to fewer bits
  // keeps a multiple of g). While the sum stays below 2^64 * g every exact sum
  // has 64 bits and the first rounding is none: the doubles are the answer,
  // no step needs checking.
  granularity = std::min(granularity, MaxGranularity);
  constexpr std::size_t Window = 256;
  double partial[Window + 1];  // partial[k] is the sum before step k
  // Runs within a binade; where one ends soon (the binade is left, or ties
  // come often while the sum is small against the energies), a window step by
  // step follows.
  constexpr std::size_t BinadeRun = 1024;
  std::size_t i = 0;
  while (i < count) {
    if (HasAvx2 && sum > 0.0) {
      const std::size_t done = SumWithinBinadeAvx2(sum, energies + i, std::min(count - i, BinadeRun));
      i += done;
      if (done >= BinadeRun / 8 || i == count) continue;
    }
    const std::size_t n = std::min(Window, count - i);
    const double* e = energies + i;
    double s = sum;
    bool suspect = true;  // unless found otherwise
    // The checks cost nothing beside the adds, but the plain adds alone are
    // quicker where the window will need none.
    if (HasAvx2 && !(sum < 0x1p64 * granularity)) {
      s = SumAndCheckAvx2(sum, e, n, partial, suspect);
    } else {
      partial[0] = s;
      for (std::size_t k = 0; k < n; ++k) {
        s += e[k];
        partial[k + 1] = s;
      }
    }
    // Each step that may round otherwise is formed in extended arithmetic;
    // where it does, the window goes on from there.
    bool otherwise = false;
    if (suspect && !(s < 0x1p64 * std::min(granularity, LowestBit(sum)))) {
      for (std::size_t k = FirstMayRoundTwice(partial, e, 0, n); k < n;
           k = FirstMayRoundTwice(partial, e, k + 1, n)) {
        const double exact = ExactEnergyStep(partial[k], e[k]);
        if (exact != partial[k + 1]) {
          sum = exact;
          i += k + 1;
          otherwise = true;
          break;
        }
      }
    }
    if (!otherwise) {
      sum = s;
      i += n;
    }
  }
  return sum;
}

void MakeBinThresholds(std::int16_t binCount, double speedRange, BinThresholds& table) {
  const Extended binWidth = static_cast<Extended>(speedRange) / static_cast<Extended>(binCount);
  table.Least[0] = 0;
  for (int k = 1; k < BinSlots; ++k) {
    const std::uint64_t below = table.Least[k - 1];
    if (below == Unreached) {
      table.Least[k] = Unreached;
      continue;
    }
    // The squares of the speed (k - 1/2) * binWidth, in units of 2^-32.
    const Extended speed = (static_cast<Extended>(k) - 0.5L) * binWidth * 65536.0L;
    const Extended squares = speed * speed;
    const std::uint64_t guess = squares < static_cast<Extended>(MaxSquares)
                                    ? static_cast<std::uint64_t>(TruncReal(squares))
                                    : MaxSquares;
    table.Least[k] = LeastSquaresOfBin(k, below, guess, binCount, speedRange);
  }
  table.Least[BinSlots] = Unreached;
  // Only a first guess; bounded so that root * Scale (root < 2^32) can never
  // overflow.
  table.Scale = static_cast<float>(std::min(0x1p-16 * binCount / speedRange, 0x1p90));
}

int BinOfSquares(std::uint64_t squares, const BinThresholds& table) {
  // A single-precision guess is close enough, and its root is quicker.
  const float root = std::sqrt(static_cast<float>(static_cast<std::int64_t>(squares >> 1)) * 2.0f);
  const float guess = std::min(root * table.Scale + 0.5f, static_cast<float>(BinSlots - 1));
  int k = static_cast<int>(guess);
  // The guess is off by one at most, next to a bin edge.
  while (squares >= table.Least[k + 1]) ++k;
  while (squares < table.Least[k]) --k;
  return k;
}

void CountBins(const std::uint8_t* records, std::size_t count, const BinThresholds& table,
               std::uint64_t counts[BinSlots]) {
  std::size_t i = HasAvx2 ? CountBinsAvx2(records, count, table, counts) : 0;
  for (; i < count; ++i) {
    ++counts[BinOfSquares(SquaredComponents(records + i * RecordBytes), table)];
  }
}

double StreamEnergySum(std::int32_t sampleCount, ProgressDisplay progress) {
  if (sampleCount <= 0) return 0.0;
  RunPass(PassKind::Energies, sampleCount, progress);
  // The last chunk's Chained, waited for above, publishes the sum.
  return chainSum;
}

void StreamBinCounts(std::int32_t sampleCount, std::int16_t binCount, double speedRange,
                     std::uint64_t counts[BinSlots], ProgressDisplay progress) {
  std::fill(counts, counts + BinSlots, 0);
  if (!(binCount > 0 && speedRange > 0.0)) {
    // No bin width to search: the per-record arithmetic, record by record.
    for (std::int32_t i = 0; i < sampleCount; ++i) {
      if (i % ProgressEvery == 0) progress(i, sampleCount);
      std::uint8_t record[RecordBytes];
      ReadRecord(record);
      const int k = ReferenceBin(SquaredComponents(record), binCount, speedRange);
      if (k >= 0) ++counts[k];
    }
    return;
  }
  MakeBinThresholds(binCount, speedRange, passThresholds);
  for (WorkerCounts& worker : workerCounts) std::fill(worker.Counts, worker.Counts + BinSlots, 0);
  if (sampleCount > 0) RunPass(PassKind::Counts, sampleCount, progress);
  for (const WorkerCounts& worker : workerCounts) {
    for (int k = 0; k < BinSlots; ++k) counts[k] += worker.Counts[k];
  }
}

void SetPassShapeForTests(std::size_t records, int workers, int spins) {
  chunkRecords = std::clamp<std::size_t>(records, 1, ChunkRecords);
  wantedWorkers = workers;
  spinsBeforeSleep = spins;
  spinsSetForTests = true;
}

void AllowAvx2(bool allowed) { HasAvx2 = allowed && HasAvx2Instructions; }

std::uint32_t ChunksChainedWholeForTests() { return chunksChainedWhole; }
