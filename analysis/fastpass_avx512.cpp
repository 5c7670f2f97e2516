// The AVX-512 kernels: eight records at a time for the energies and sixteen
// for the bins, and eight energies at a time for the sums of a chunk for a
// binade. Used only where the processor has AVX-512 F, DQ, CD, BW and VL
// (HasAvx512); each gives bit for bit what its baseline twin gives (the
// sums, what the AVX2 ones give). Every function here carries the target
// attribute, so that the file builds for the baseline and nothing else in it
// runs there.
//
// GCC 12 takes the deliberately undefined operand inside its own AVX-512
// intrinsics for an uninitialized variable once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "analysis/fastpass.h"
#include "analysis/fastpass_kernels.h"
#include "runtime/recfile.h"

#define FASTPASS_AVX512 gnu::target("avx2,fma,avx512f,avx512dq,avx512cd,avx512bw,avx512vl")

namespace fastpass {

// Round40 and KeptToEnergy of eight records, without a branch: the length of
// the squares from their leading zeros, and the kept squares (at most 41
// significant bits) converted exactly, so that no block has to pick a way
// as with AVX2.
[[FASTPASS_AVX512]] inline __m512d EnergiesOf8(__m512i records, __m512i& kept) {
  const __m512i high = _mm512_srli_epi64(records, 32);
  const __m512i squares = _mm512_add_epi64(_mm512_mul_epi32(records, records), _mm512_mul_epi32(high, high));
  // The dropped bits are the lowest length - 40 = 24 - leading zeros: the
  // mask of them is all ones shifted right by 40 + leading zeros, half of the
  // lowest kept bit the top bit shifted as far. A variable shift by 64 or more
  // gives 0, so 40 bits or fewer (a shift of 64 to 104) drop nothing.
  const __m512i shift = _mm512_add_epi64(_mm512_lzcnt_epi64(squares), _mm512_set1_epi64(40));
  const __m512i droppedBits = _mm512_srlv_epi64(_mm512_set1_epi64(-1), shift);
  const __m512i half = _mm512_srlv_epi64(_mm512_set1_epi64(std::bit_cast<std::int64_t>(std::uint64_t{1} << 63)), shift);
  kept = _mm512_andnot_si512(droppedBits, _mm512_add_epi64(squares, half));
  return _mm512_mul_pd(_mm512_cvtepu64_pd(kept), _mm512_set1_pd(0x1p-33));
}

// BlockEnergies sixteen records at a time; returns the OR of the kept squares.
// energies may be records: each group of eight is read before it is written.
// total: about what they add up to (a plain sum, for GuessExponent).
[[FASTPASS_AVX512]] std::uint64_t BlockEnergiesAvx512(const std::uint8_t* records, std::size_t count,
                                                      double* energies, std::size_t& done, double& total) {
  // Two of everything, so that the adds of one group do not wait on the last.
  __m512i bits0 = _mm512_setzero_si512(), bits1 = _mm512_setzero_si512();
  __m512d sum0 = _mm512_setzero_pd(), sum1 = _mm512_setzero_pd();
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m512i kept;
    const __m512d first = EnergiesOf8(_mm512_loadu_si512(records + i * RecordBytes), kept);
    bits0 = _mm512_or_si512(bits0, kept);
    sum0 = _mm512_add_pd(sum0, first);
    _mm512_storeu_pd(energies + i, first);
    const __m512d second = EnergiesOf8(_mm512_loadu_si512(records + (i + 8) * RecordBytes), kept);
    bits1 = _mm512_or_si512(bits1, kept);
    sum1 = _mm512_add_pd(sum1, second);
    _mm512_storeu_pd(energies + i + 8, second);
  }
  done = i;
  total = _mm512_reduce_add_pd(_mm512_add_pd(sum0, sum1));
  return static_cast<std::uint64_t>(_mm512_reduce_or_epi64(_mm512_or_si512(bits0, bits1)));
}

// CountBins sixteen records at a time, with the guess of CountBinsAvx2 (which
// says why it is the bin wherever it lies at least 2^-9 from a whole number),
// and in pieces as there: every record's guess written out and the lanes next
// to an edge noted, then those few decided by the exact squares, then the
// piece counted. (Noting the lanes without a branch, by a compress of their
// numbers, was no quicker.)
[[FASTPASS_AVX512]] std::size_t CountBinsAvx512(const std::uint8_t* records, std::size_t count,
                                                const BinThresholds& table, std::uint64_t counts[BinSlots]) {
  // Pieces of 512 (as with AVX2) took 13.7 to 14.1 microseconds a chunk
  // here, of 1024 12.4 to 13.0, of 2048 11.3 to 11.8, of 4096 no less: the
  // counting of one piece and the guesses of the next overlap only where
  // they meet. 2048 keeps both arrays within 16 KiB.
  constexpr std::size_t Piece = 2048;
  alignas(64) std::int32_t bins[Piece];
  std::int32_t nearEdge[Piece];
  const __m512 scale = _mm512_set1_ps(table.Scale), half = _mm512_set1_ps(0.5f);
  const __m512 last = _mm512_set1_ps(BinSlots - 1);
  // Scale is only bounded, not rounded, from 2^90 on: then nothing is trusted.
  const __m512 margin = _mm512_set1_ps(table.Scale < 0x1p89f ? 0x1p-9f : 2.0f);
  // The first and second component of each of sixteen records, from the two
  // registers of eight records.
  const __m512i firsts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i seconds = _mm512_add_epi32(firsts, _mm512_set1_epi32(1));
  std::size_t i = 0;
  while (count - i >= 16) {
    const std::size_t n = std::min(Piece, (count - i) / 16 * 16);
    const std::uint8_t* piece = records + i * RecordBytes;
    std::size_t noted = 0;
    for (std::size_t j = 0; j < n; j += 16) {
      const __m512 low = _mm512_cvtepi32_ps(_mm512_loadu_si512(piece + j * RecordBytes));
      const __m512 high = _mm512_cvtepi32_ps(_mm512_loadu_si512(piece + (j + 8) * RecordBytes));
      const __m512 lowSquares = _mm512_mul_ps(low, low), highSquares = _mm512_mul_ps(high, high);
      const __m512 squares = _mm512_add_ps(_mm512_permutex2var_ps(lowSquares, firsts, highSquares),
                                           _mm512_permutex2var_ps(lowSquares, seconds, highSquares));
      const __m512 guess = _mm512_min_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_sqrt_ps(squares), scale), half), last);
      _mm512_store_si512(bins + j, _mm512_cvttps_epi32(guess));
      // How far the guess is from the nearest whole number (guess less that
      // number, exact, in one instruction).
      const __m512 offEdge = _mm512_abs_ps(_mm512_reduce_ps(guess, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
      const __mmask16 clear = _mm512_cmp_ps_mask(offEdge, margin, _CMP_GE_OQ);
      for (unsigned unclear = ~static_cast<unsigned>(clear) & 0xFFFF; unclear != 0; unclear &= unclear - 1) {
        nearEdge[noted++] = static_cast<std::int32_t>(j) + std::countr_zero(unclear);
      }
    }
    SettlePieceAndCount(piece, n, bins, nearEdge, noted, table, counts);
    i += n;
  }
  return i;
}

// SumForBinade's sums for energies all below 2^(E-11), eight at a time: both
// roundings are needed in every lane, and a tie of the u grid stops the run
// for AddOnGrids to take its group one by one. The sums are exact in any
// order while the chunk fits the binade (SumForBinade says why).
[[FASTPASS_AVX512]] bool SumForBinadeBelowGAvx512(const double* e, std::size_t n, ChunkSums& sums) {
  const BinadeUnits units = UnitsOfBinade(sums.Exponent);
  const __m512d toG = _mm512_set1_pd(units.ToG), toU = _mm512_set1_pd(units.ToU);
  const __m512d halfU = _mm512_set1_pd(units.HalfU);
  double (&totals)[2] = sums.Totals;
  __m512d run = _mm512_setzero_pd();
  alignas(64) double onGLanes[8], onULanes[8];
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d onG = _mm512_sub_pd(_mm512_add_pd(_mm512_loadu_pd(e + k), toG), toG);
    const __m512d onU = _mm512_sub_pd(_mm512_add_pd(onG, toU), toU);
    const __mmask8 ties = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(onG, onU)), halfU, _CMP_EQ_OQ);
    if (ties == 0) {
      run = _mm512_add_pd(run, onU);
      continue;
    }
    // The lanes before each tie join the run, which the tie needs summed;
    // the tie is taken alone, the lanes after the last tie join the next run.
    _mm512_store_pd(onGLanes, onG);
    _mm512_store_pd(onULanes, onU);
    unsigned from = 0;
    for (unsigned left = ties; left != 0; left &= left - 1) {
      const auto lane = static_cast<unsigned>(std::countr_zero(left));
      run = _mm512_mask_add_pd(run, static_cast<__mmask8>(((1u << lane) - 1) & ~((1u << from) - 1)), run, onU);
      const double added = _mm512_reduce_add_pd(run);
      totals[0] += added;
      totals[1] += added;
      run = _mm512_setzero_pd();
      if (!AddOnGrids(totals, onGLanes[lane], onULanes[lane], units)) return false;
      from = lane + 1;
    }
    run = _mm512_mask_add_pd(run, static_cast<__mmask8>(0xFFu & ~((1u << from) - 1)), run, onU);
  }
  const double added = _mm512_reduce_add_pd(run);
  totals[0] += added;
  totals[1] += added;
  for (; k < n; ++k) {
    const double onG = (e[k] + units.ToG) - units.ToG;
    if (!AddOnGrids(totals, onG, (onG + units.ToU) - units.ToU, units)) return false;
  }
  return true;
}

}  // namespace fastpass
