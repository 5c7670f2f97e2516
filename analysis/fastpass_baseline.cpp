// The baseline kernels: what every x86-64 processor runs (SSE2), and the
// entries of the module that pick the AVX2 kernels where they may be used.
// Each gives bit for bit what the velocity module's per-record functions give.
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "analysis/fastpass.h"
#include "analysis/fastpass_kernels.h"
#include "runtime/recfile.h"

namespace fastpass {

double LowestBit(double x) {
  if (x == 0.0) return MaxGranularity;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t significand = (bits & 0x000FFFFFFFFFFFFF) | 0x0010000000000000;
  const auto exponent = static_cast<int>(bits >> 52) - 1075;
  return std::ldexp(1.0, exponent + std::countr_zero(significand));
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

namespace {
// AVX2 and AVX-512 and the system's saving of the wide registers, asked of the
// processor with two CPUID instructions: the compiler's own probe runs a
// dozen more at every start, each a trap to the hypervisor in a virtual
// machine (3 % of a small run's time).
struct Instructions {
  bool Avx2 = false, Avx512 = false;
};
Instructions WhatTheProcessorHas() {
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return {};
  constexpr unsigned OsSavesState = 1u << 27, Avx = 1u << 28;
  if ((c & (OsSavesState | Avx)) != (OsSavesState | Avx)) return {};
  // The registers' parts saved on a switch (XCR0): SSE and AVX (bits 1, 2),
  // and the masks and the upper halves and registers of AVX-512 (5 to 7).
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 0x6) != 0x6) return {};
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return {};
  Instructions has;
  has.Avx2 = (b & (1u << 5)) != 0;
  // F, DQ, CD, BW, VL.
  constexpr unsigned Avx512 = (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);
  has.Avx512 = has.Avx2 && (b & Avx512) == Avx512 && (low & 0xE0) == 0xE0;
  return has;
}
const Instructions ProcessorHas = WhatTheProcessorHas();
}  // namespace
bool HasAvx2 = ProcessorHas.Avx2;
bool HasAvx512 = ProcessorHas.Avx512;

std::size_t FirstMayRoundTwice(const double* partial, const double* e, std::size_t from, std::size_t n) {
  return HasAvx2 ? FirstMayRoundTwiceAvx2(partial, e, from, n) : FirstMayRoundTwiceSse2(partial, e, from, n);
}

// below: a power of two above every energy (from the OR of the kept squares,
// which no kept square exceeds).
double BlockEnergiesSummed(const std::uint8_t* records, std::size_t count, double* energies, double& total,
                           double& below) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  total = 0.0;
  if (HasAvx512) {
    bits = BlockEnergiesAvx512(records, count, energies, i, total);
  } else if (HasAvx2) {
    bits = BlockEnergiesAvx2(records, count, energies, i, total);
  }
  for (; i < count; ++i) {
    const std::uint64_t kept = Round40(SquaredComponents(records + i * RecordBytes));
    bits |= kept;
    energies[i] = KeptToEnergy(kept);
    total += energies[i];
  }
  below = std::ldexp(1.0, std::bit_width(bits) - 33);
  return bits == 0 ? MaxGranularity : std::ldexp(1.0, std::countr_zero(bits) - 33);
}

void SettlePieceAndCount(const std::uint8_t* piece, std::size_t n, std::int32_t* bins,
                         const std::int32_t* nearEdge, std::size_t noted, const BinThresholds& table,
                         std::uint64_t counts[BinSlots]) {
  for (std::size_t s = 0; s < noted; ++s) {
    const auto j = static_cast<std::size_t>(nearEdge[s]);
    const std::uint64_t sq = SquaredComponents(piece + j * RecordBytes);
    const int k = bins[j];
    if (sq < table.Least[k] || sq >= table.Least[k + 1]) bins[j] = BinOfSquares(sq, table);
  }
  // Four at a time: the loop's own count and test were half its instructions.
  // The bins (0 to BinSlots - 1) are read two to a load: each increment is
  // a load and a store of its count, and the loads of the bins took their
  // turns beside those (the counting alone about 8 % quicker so, the AVX-512
  // bins 7 %).
  static_assert(std::endian::native == std::endian::little);
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    std::uint64_t pairs[2];
    std::memcpy(pairs, bins + j, sizeof pairs);
    ++counts[static_cast<std::uint32_t>(pairs[0])];
    ++counts[pairs[0] >> 32];
    ++counts[static_cast<std::uint32_t>(pairs[1])];
    ++counts[pairs[1] >> 32];
  }
  for (; j < n; ++j) ++counts[bins[j]];
}

}  // namespace fastpass

using namespace fastpass;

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
  std::size_t i = HasAvx512 ? CountBinsAvx512(records, count, table, counts)
                  : HasAvx2  ? CountBinsAvx2(records, count, table, counts)
                             : 0;
  for (; i < count; ++i) {
    ++counts[BinOfSquares(SquaredComponents(records + i * RecordBytes), table)];
  }
}

void AllowKernels(Kernels widest) {
  HasAvx2 = widest >= Kernels::Avx2 && ProcessorHas.Avx2;
  HasAvx512 = widest >= Kernels::Avx512 && ProcessorHas.Avx512;
}
