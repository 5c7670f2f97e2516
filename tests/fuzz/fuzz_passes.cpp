// The two passes over arbitrary bytes. The first two bytes choose BinCount
// (1 to 1024), the rest is the velocity file. The fast block kernels, with
// every instruction set the processor has, must give bit for bit what the
// per-record functions give; then the whole passes run
// over the bytes as a real file (console output to /dev/null) and must count
// every sample where the per-record arithmetic puts it. Files that the passes
// stop on (no whole record, all at rest) are refused before the passes, by
// the per-record arithmetic. The floating-point traps are on, as in the
// program, so an invalid operation, a division by zero or an overflow is a
// crash here.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "analysis/fastpass.h"
#include "analysis/velocity.h"
#include "tests/fuzz/passes_reference.h"

using passref::Mismatch;
using passref::RecordAt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  passref::StartOnce("passes");
  if (size < 2) return 0;
  const auto binCount = static_cast<std::int16_t>(1 + (data[0] | data[1] << 8) % 1024);
  const std::uint8_t* bytes = data + 2;
  const std::size_t byteCount = size - 2;
  const std::size_t n = byteCount / 8;
  // Exactly the whole records on the heap, so that a read beyond them is seen.
  std::vector<std::uint8_t> records(bytes, bytes + n * 8);

  // Energies: block kernel and chain against SampleEnergy and AddEnergy; the
  // widest kernels last, whose energies the chain sums.
  constexpr Kernels Narrowest[] = {Kernels::Baseline, Kernels::Avx2, Kernels::Avx512};
  std::vector<double> energies(n);
  for (const Kernels kernels : Narrowest) {
    AllowKernels(kernels);
    BlockEnergies(records.data(), n, energies.data());
    for (std::size_t i = 0; i < n; ++i) {
      const VelocityRecord r = RecordAt(records.data(), i);
      const double e = ToDouble(ToExtended(SampleEnergy(r)));
      if (std::memcmp(&e, &energies[i], sizeof e) != 0) Mismatch("BlockEnergies", i, energies[i], e);
      const double viaSquares = EnergyOfSquares(SquaredComponents(r.Bytes));
      if (std::memcmp(&e, &viaSquares, sizeof e) != 0) Mismatch("EnergyOfSquares", i, viaSquares, e);
    }
  }
  passref::Reference ref;
  const bool moving = passref::MakeReference(records.data(), n, binCount, ref);
  const double fastSum = ChainEnergies(0.0, energies.data(), n);
  if (std::memcmp(&fastSum, &ref.EnergySum, sizeof fastSum) != 0) Mismatch("ChainEnergies", n, fastSum, ref.EnergySum);
  if (!moving) return 0;

  // Bins: thresholds and block counts against BinIndex.
  const double speedRange = ref.SpeedRange;
  static BinThresholds thresholds;
  MakeBinThresholds(binCount, speedRange, thresholds);
  static std::uint64_t fastCounts[std::size(Narrowest)][BinSlots];
  std::memset(fastCounts, 0, sizeof fastCounts);
  for (std::size_t set = 0; set < std::size(Narrowest); ++set) {
    AllowKernels(Narrowest[set]);
    CountBins(records.data(), n, thresholds, fastCounts[set]);
  }
  static std::uint64_t slowCounts[BinSlots];
  std::memset(slowCounts, 0, sizeof slowCounts);
  for (std::size_t i = 0; i < n; ++i) {
    const VelocityRecord r = RecordAt(records.data(), i);
    const std::int32_t k = BinIndex(SampleSpeed(r), binCount, speedRange);
    const int slot = k >= 0 && k < HistogramEntries ? k : BinSlots - 1;
    ++slowCounts[slot];
    const int fast = BinOfSquares(SquaredComponents(r.Bytes), thresholds);
    if (fast != slot) Mismatch("BinOfSquares", i, fast, slot);
  }
  for (const auto& counts : fastCounts) {
    for (int k = 0; k < BinSlots; ++k)
      if (counts[k] != slowCounts[k]) Mismatch("CountBins", k, counts[k], slowCounts[k]);
  }

  // The whole passes over the bytes as a file, the last incomplete record too.
  passref::RunPassesAndCompare(bytes, byteCount, n, binCount, ref);
  return 0;
}
