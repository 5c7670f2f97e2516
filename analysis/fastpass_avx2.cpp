// The AVX2 kernels: four records at a time for the energies and the chain's
// checks, eight for the bins, and the sums of a chunk for a binade. Used only
// where the processor has AVX2 (HasAvx2); each gives bit for bit what its
// baseline twin gives. Every function here carries the target attribute, so
// that the file builds for the baseline and nothing else in it runs there.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "analysis/fastpass.h"
#include "analysis/fastpass_kernels.h"
#include "runtime/recfile.h"

namespace fastpass {

// MayRoundTwice of four steps sum + energy = rounded: the lanes (all ones)
// where the step's rest lies within 2^-10 below half an ulp of rounded.
[[gnu::target("avx2")]] inline __m256d MayRoundTwiceLanesAvx2(__m256d sum, __m256d energy, __m256d rounded) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256i exponentBits = _mm256_set1_epi64x(0x7FF0000000000000);
  const __m256i ulpsToHalf = _mm256_set1_epi64x(std::int64_t{53} << 52);
  const __m256d near = _mm256_set1_pd(1.0 - 0x1p-10);
  const __m256d eBack = _mm256_sub_pd(rounded, sum);
  const __m256d sumBack = _mm256_sub_pd(rounded, eBack);
  const __m256d rest = _mm256_add_pd(_mm256_sub_pd(sum, sumBack), _mm256_sub_pd(energy, eBack));
  const __m256d size = _mm256_and_pd(rest, magnitude);
  const __m256d halfUlp = _mm256_castsi256_pd(
      _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(rounded), exponentBits), ulpsToHalf));
  // Ordered, signalling comparisons, as the scalar ones; no operand is a NaN.
  return _mm256_and_pd(_mm256_cmp_pd(size, _mm256_mul_pd(halfUlp, near), _CMP_GE_OS),
                       _mm256_cmp_pd(size, halfUlp, _CMP_LT_OS));
}

[[gnu::target("avx2")]] std::size_t FirstMayRoundTwiceAvx2(const double* partial, const double* e,
                                                           std::size_t from, std::size_t n) {
  std::size_t k = from;
  for (; k + 4 <= n; k += 4) {
    const int lanes = _mm256_movemask_pd(MayRoundTwiceLanesAvx2(
        _mm256_loadu_pd(partial + k), _mm256_loadu_pd(e + k), _mm256_loadu_pd(partial + k + 1)));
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
    any = _mm256_or_pd(any, MayRoundTwiceLanesAvx2(before, _mm256_loadu_pd(e + k), rounded));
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

// ---- The per-record kernels ----

// The squares of four records (a * a + b * b of the signed halves of each
// 64-bit lane), exact: each square is at most 2^62.
[[gnu::target("avx2")]] inline __m256i SquaresAvx2(__m256i records) {
  const __m256i high = _mm256_srli_epi64(records, 32);
  return _mm256_add_epi64(_mm256_mul_epi32(records, records), _mm256_mul_epi32(high, high));
}

// The values below 2^52 of four lanes as doubles, exactly: with the exponent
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

// The bits of a square above its 40 lowest, in each lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Above40BitsAvx2() {
  return _mm256_set1_epi64x(~((std::int64_t{1} << 40) - 1));
}

// The energies of four records by one of two ways: where Quick and the
// squares all have 40 bits or fewer (speeds below 16 in the file's units,
// as nearly every gas has), the squares kept as they are and the energy the
// square times 2^-33, without Round40's shifts; otherwise Round40Avx2.
template <bool Quick>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d EnergiesOf4Avx2(const std::uint8_t* at,
                                                                            __m256i& kept) {
  const __m256i squares = SquaresAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  __m256d energy;
  if (Quick && _mm256_testz_si256(squares, Above40BitsAvx2())) {
    kept = squares;
    energy = _mm256_mul_pd(SmallToDoubleAvx2(squares), _mm256_set1_pd(0x1p-33));
  } else {
    kept = Round40Avx2(squares, energy);
  }
  return energy;
}

// BlockEnergies eight records at a time, two groups of four; returns the OR
// of the kept squares. total: about what they add up to (a plain sum, for
// GuessExponent).
template <bool Quick>
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t EnergiesOfBlockAvx2(
    const std::uint8_t* records, std::size_t count, double* energies, std::size_t& done, double& total) {
  // Two of everything, so that the adds of one group do not wait on the last.
  __m256i bits0 = _mm256_setzero_si256(), bits1 = _mm256_setzero_si256();
  __m256d sum0 = _mm256_setzero_pd(), sum1 = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i kept;
    const __m256d first = EnergiesOf4Avx2<Quick>(records + i * RecordBytes, kept);
    bits0 = _mm256_or_si256(bits0, kept);
    sum0 = _mm256_add_pd(sum0, first);
    _mm256_storeu_pd(energies + i, first);
    const __m256d second = EnergiesOf4Avx2<Quick>(records + (i + 4) * RecordBytes, kept);
    bits1 = _mm256_or_si256(bits1, kept);
    sum1 = _mm256_add_pd(sum1, second);
    _mm256_storeu_pd(energies + i + 4, second);
  }
  alignas(32) std::uint64_t lanes[4];
  alignas(32) double sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_or_si256(bits0, bits1));
  _mm256_store_pd(sums, _mm256_add_pd(sum0, sum1));
  done = i;
  total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  return lanes[0] | lanes[1] | lanes[2] | lanes[3];
}

// BlockEnergies eight records at a time. energies may be records: each group
// of four is read before it is written. A gas with speeds on both sides of
// 16 (the sample's: a quarter of its squares beyond 40 bits) sent nearly
// every other group the other way, mispredicted; where any of the block's
// first 32 records has more, the whole block goes Round40's way without the
// branch. On one core, per chunk of bench/run's 200M file, that took the
// energies from about 57 microseconds (medians of three runs) to about 35;
// a cold gas keeps the quick way (kernels_bench Energies/1/1, with the two
// groups at a time: 8 microseconds where it took 18).
[[gnu::target("avx2")]] std::uint64_t BlockEnergiesAvx2(const std::uint8_t* records, std::size_t count,
                                                        double* energies, std::size_t& done, double& total) {
  __m256i firstSquares = _mm256_setzero_si256();
  for (std::size_t i = 0; i + 4 <= std::min<std::size_t>(count, 32); i += 4) {
    firstSquares = _mm256_or_si256(
        firstSquares, SquaresAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(records + i * RecordBytes))));
  }
  if (_mm256_testz_si256(firstSquares, Above40BitsAvx2()))
    return EnergiesOfBlockAvx2<true>(records, count, energies, done, total);
  return EnergiesOfBlockAvx2<false>(records, count, energies, done, total);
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
// The records are taken in pieces: every record's guess is written out and
// the lanes next to an edge are noted, then those few are decided, then the
// piece is counted. Counted in the same loop, the increments waited on the
// vector work: a piece at a time, the median chunk of bench/run's 200M file
// takes 45 microseconds on one core here, where it took 54.
// Returns how many records it counted.
[[gnu::target("avx2")]] std::size_t CountBinsAvx2(const std::uint8_t* records, std::size_t count,
                                                  const BinThresholds& table, std::uint64_t counts[BinSlots]) {
  constexpr std::size_t Piece = 512;
  alignas(32) std::int32_t bins[Piece];
  std::int32_t nearEdge[Piece];
  const __m256 scale = _mm256_set1_ps(table.Scale), half = _mm256_set1_ps(0.5f);
  const __m256 last = _mm256_set1_ps(BinSlots - 1);
  // Scale is only bounded, not rounded, from 2^90 on: then nothing is trusted.
  const __m256 margin = _mm256_set1_ps(table.Scale < 0x1p89f ? 0x1p-9f : 2.0f);
  const __m256 otherMargin = _mm256_sub_ps(_mm256_set1_ps(1.0f), margin);
  // The pairwise add takes records 0, 1, 4, 5 into the low half and 2, 3, 6,
  // 7 into the high one; a permute puts them back in order.
  const __m256i inOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  std::size_t i = 0;
  while (count - i >= 8) {
    const std::size_t n = std::min(Piece, (count - i) / 8 * 8);
    const std::uint8_t* piece = records + i * RecordBytes;
    std::size_t noted = 0;
    for (std::size_t j = 0; j < n; j += 8) {
      const auto* at = reinterpret_cast<const __m256i*>(piece + j * RecordBytes);
      const __m256 first = _mm256_cvtepi32_ps(_mm256_loadu_si256(at));
      const __m256 second = _mm256_cvtepi32_ps(_mm256_loadu_si256(at + 1));
      const __m256 squares = _mm256_permutevar8x32_ps(
          _mm256_hadd_ps(_mm256_mul_ps(first, first), _mm256_mul_ps(second, second)), inOrder);
      const __m256 guess =
          _mm256_min_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sqrt_ps(squares), scale), half), last);
      _mm256_store_si256(reinterpret_cast<__m256i*>(bins + j), _mm256_cvttps_epi32(guess));
      const __m256 fraction = _mm256_sub_ps(guess, _mm256_floor_ps(guess));  // exact
      const __m256 clear = _mm256_and_ps(_mm256_cmp_ps(fraction, margin, _CMP_GE_OQ),
                                         _mm256_cmp_ps(fraction, otherMargin, _CMP_LE_OQ));
      // One group in about thirty has a lane next to an edge.
      for (unsigned unclear = ~static_cast<unsigned>(_mm256_movemask_ps(clear)) & 0xFF; unclear != 0;
           unclear &= unclear - 1) {
        nearEdge[noted++] = static_cast<std::int32_t>(j) + std::countr_zero(unclear);
      }
    }
    SettlePieceAndCount(piece, n, bins, nearEdge, noted, table, counts);
    i += n;
  }
  return i;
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

// ---- The sums of a chunk for a binade ----

[[gnu::target("avx2")]] inline double LaneSumAvx2(__m256d lanes) {
  alignas(32) double each[4];
  _mm256_store_pd(each, lanes);
  return (each[0] + each[1]) + (each[2] + each[3]);
}

// The sums of SumForBinade with the grid function given; false where the
// chunk turned out not to fit the binade (then its sums are of no use).
template <int (*OntoGrids)(__m256d, const BinadeGrids&, __m256d&, __m256d&)>
[[gnu::target("avx2"), gnu::always_inline]] inline bool SumForBinadeOnGridsAvx2(const double* e, std::size_t n,
                                                                              ChunkSums& sums) {
  // Every value below is a multiple of u under 2^E while the chunk fits the
  // binade: the sums are exact in any order.
  const BinadeUnits units = UnitsOfBinade(sums.Exponent);
  const BinadeGrids grids = GridsOfBinade(units.ToG, units.ToU, units.HalfU);
  double (&totals)[2] = sums.Totals;
  __m256d run = _mm256_setzero_pd();
  alignas(32) double onGLanes[4], onULanes[4];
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
    for (int lane = 0; lane < 4; ++lane) {
      if (!AddOnGrids(totals, onGLanes[lane], onULanes[lane], units)) return false;
    }
  }
  const double added = LaneSumAvx2(run);
  totals[0] += added;
  totals[1] += added;
  for (; k < n; ++k) {
    const double onG = e[k] < units.ToG ? (e[k] + units.ToG) - units.ToG : e[k];
    if (!AddOnGrids(totals, onG, onG < units.ToU ? (onG + units.ToU) - units.ToU : onG, units)) return false;
  }
  return true;
}

// Adds e[0..n) to sums, a chunk summed so far for its binade (its Exponent set,
// its Totals what the steps before added for either first parity), so that
// a chunk is summed block by block while each block's energies are at hand.
// below: every energy is below it. Past the first few chunks of a file the
// sum is far larger than any energy, and every energy is below 2^(E-11).
// False where the chunk cannot be taken whole after all; its sums are then
// of no use.
[[gnu::target("avx2")]] bool SumForBinade(const double* e, std::size_t n, ChunkSums& sums, double below) {
  const BinadeUnits units = UnitsOfBinade(sums.Exponent);
  // An energy of 2^E or more (below is the least power of two above them
  // all), or a total that has reached 2^E, leaves the binade: no need to sum
  // the rest.
  if (!(below <= units.ToU && sums.Totals[0] < units.ToU && sums.Totals[1] < units.ToU)) return false;
  if (below <= units.ToG) {
    return HasAvx512 ? SumForBinadeBelowGAvx512(e, n, sums)
                     : SumForBinadeOnGridsAvx2<OntoGridsBelowGAvx2>(e, n, sums);
  }
  return SumForBinadeOnGridsAvx2<OntoGridsAvx2>(e, n, sums);
}

}  // namespace fastpass
