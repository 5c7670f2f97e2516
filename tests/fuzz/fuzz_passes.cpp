// The two passes over arbitrary bytes. The first two bytes choose BinCount
// (1 to 1024), the rest is the velocity file. The fast block kernels must give
// bit for bit what the per-record functions give; then the whole passes run
// over the bytes as a real file (console output to /dev/null) and must count
// every sample where the per-record arithmetic puts it. Files that the passes
// stop on (no whole record, all at rest) are refused before the passes, by
// the per-record arithmetic. The floating-point traps are on, as in the
// program, so an invalid operation, a division by zero or an overflow is a
// crash here.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/fastpass.h"
#include "analysis/velocity.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/float48.h"

namespace {

[[noreturn]] void Mismatch(const char* what, std::size_t index, double fast, double slow) {
  std::fprintf(stderr, "mismatch in %s at %zu: fast %.17g, per record %.17g\n", what, index, fast,
               slow);
  std::abort();
}

VelocityRecord RecordAt(const std::uint8_t* records, std::size_t i) {
  VelocityRecord r;
  std::memcpy(r.Bytes, records + i * 8, 8);
  return r;
}

char FilePath[64];

void StartOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  InitFloatingPoint();
  // The console writes to standard output; the fuzzer's own report goes to
  // standard error.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  InitConsole();
  std::snprintf(FilePath, sizeof FilePath, "/tmp/velhist-fuzz-passes.%d.vel", getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartOnce();
  if (size < 2) return 0;
  const auto binCount = static_cast<std::int16_t>(1 + (data[0] | data[1] << 8) % 1024);
  const std::uint8_t* bytes = data + 2;
  const std::size_t byteCount = size - 2;
  const std::size_t n = byteCount / 8;
  // Exactly the whole records on the heap, so that a read beyond them is seen.
  std::vector<std::uint8_t> records(bytes, bytes + n * 8);

  // Energies: block kernel and chain against SampleEnergy and AddEnergy.
  std::vector<double> energies(n);
  BlockEnergies(records.data(), n, energies.data());
  double slowSum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const VelocityRecord r = RecordAt(records.data(), i);
    const double e = ToDouble(ToExtended(SampleEnergy(r)));
    if (std::memcmp(&e, &energies[i], sizeof e) != 0) Mismatch("BlockEnergies", i, energies[i], e);
    const double viaSquares = EnergyOfSquares(SquaredComponents(r.Bytes));
    if (std::memcmp(&e, &viaSquares, sizeof e) != 0) Mismatch("EnergyOfSquares", i, viaSquares, e);
    slowSum = AddEnergy(slowSum, SampleEnergy(r));
  }
  const double fastSum = ChainEnergies(0.0, energies.data(), n);
  if (std::memcmp(&fastSum, &slowSum, sizeof fastSum) != 0) Mismatch("ChainEnergies", n, fastSum, slowSum);
  if (n == 0 || slowSum == 0.0) return 0;

  // Bins: thresholds and block counts against BinIndex.
  const double vrms = ToDouble(std::sqrt(static_cast<Extended>(slowSum) / static_cast<Extended>(n)));
  const double speedRange = ToDouble(static_cast<Extended>(vrms) * 5.0L);
  static BinThresholds thresholds;
  MakeBinThresholds(binCount, speedRange, thresholds);
  static std::uint64_t fastCounts[BinSlots];
  std::memset(fastCounts, 0, sizeof fastCounts);
  CountBins(records.data(), n, thresholds, fastCounts);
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
  for (int k = 0; k < BinSlots; ++k)
    if (fastCounts[k] != slowCounts[k]) Mismatch("CountBins", k, fastCounts[k], slowCounts[k]);

  // The whole passes over the bytes as a file, the last incomplete record too.
  FILE* file = std::fopen(FilePath, "wb");
  if (file == nullptr) return 0;
  std::fwrite(bytes, 1, byteCount, file);
  std::fclose(file);
  ResetVelocityState();
  SetBinCount(binCount);
  const ShortString name(FilePath);
  AnalyzeVelocities(name);
  FillBinSpeeds();
  FitVelocities(name, HistogramForCounting());
  unlink(FilePath);
  if (SampleCount() != static_cast<std::int32_t>(n)) Mismatch("SampleCount", 0, SampleCount(), n);
  if (std::memcmp(&EnergySum(), &slowSum, sizeof slowSum) != 0) Mismatch("EnergySum", 0, EnergySum(), slowSum);
  if (std::memcmp(&SpeedRange(), &speedRange, sizeof speedRange) != 0)
    Mismatch("SpeedRange", 0, SpeedRange(), speedRange);
  for (int k = 0; k < HistogramEntries; ++k) {
    const double count = ToDouble(ToExtended(Histogram()[k].Count));
    if (count != static_cast<double>(slowCounts[k])) Mismatch("Histogram Count", k, count, slowCounts[k]);
    const Float48 speed = ToFloat48(static_cast<Extended>(k) / static_cast<Extended>(binCount) *
                                    static_cast<Extended>(speedRange));
    const Float48 want = k <= binCount ? speed : Float48{};
    if (std::memcmp(&Histogram()[k].Speed, &want, sizeof want) != 0)
      Mismatch("Histogram Speed", k, ToDouble(ToExtended(Histogram()[k].Speed)), ToDouble(ToExtended(want)));
  }
  return 0;
}
