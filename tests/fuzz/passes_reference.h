// What the fuzz targets of the passes share: the run-time started as the
// program starts it (the floating-point traps unmasked, the console on
// /dev/null, so that the fuzzer's own report on standard error stands alone),
// the per-record reference of both passes, and the whole passes run through
// the velocity module over a real file and held to that reference bit for bit.
// A difference is an abort with the place and both values.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/velocity.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/float48.h"

namespace passref {

[[noreturn]] inline void Mismatch(const char* what, std::size_t index, double fast, double reference) {
  std::fprintf(stderr, "mismatch in %s at %zu: fast %.17g, per record %.17g\n", what, index, fast, reference);
  std::abort();
}

inline VelocityRecord RecordAt(const std::uint8_t* records, std::size_t i) {
  VelocityRecord r;
  std::memcpy(r.Bytes, records + i * 8, 8);
  return r;
}

inline char FilePath[64];

/// Once per process; name tells the targets' files apart.
inline void StartOnce(const char* name) {
  static bool started = false;
  if (started) return;
  started = true;
  InitFloatingPoint();
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  InitConsole();
  std::snprintf(FilePath, sizeof FilePath, "/tmp/velhist-fuzz-%s.%d.vel", name, getpid());
}

/// The per-record arithmetic over n records: EnergySum, then SpeedRange and
/// every table bin's count as the velocity module forms them.
struct Reference {
  double EnergySum = 0.0;
  double SpeedRange = 0.0;
  std::vector<std::uint64_t> Counts = std::vector<std::uint64_t>(HistogramEntries, 0);
};

/// False for a gas at rest, which the program stops on before its second pass.
inline bool MakeReference(const std::uint8_t* records, std::size_t n, std::int16_t binCount, Reference& ref) {
  for (std::size_t i = 0; i < n; ++i) ref.EnergySum = AddEnergy(ref.EnergySum, SampleEnergy(RecordAt(records, i)));
  if (n == 0 || ref.EnergySum == 0.0) return false;
  const double vrms = ToDouble(std::sqrt(static_cast<Extended>(ref.EnergySum) / static_cast<Extended>(n)));
  ref.SpeedRange = ToDouble(static_cast<Extended>(vrms) * 5.0L);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t k = BinIndex(SampleSpeed(RecordAt(records, i)), binCount, ref.SpeedRange);
    if (k >= 0 && k < HistogramEntries) ++ref.Counts[k];
  }
  return true;
}

/// Writes bytes as the velocity file (an incomplete last record too), runs
/// both passes over it and compares every result with ref, of n records.
inline void RunPassesAndCompare(const std::uint8_t* bytes, std::size_t byteCount, std::size_t n,
                                std::int16_t binCount, const Reference& ref) {
  std::FILE* file = std::fopen(FilePath, "wb");
  if (file == nullptr) return;
  const bool written = std::fwrite(bytes, 1, byteCount, file) == byteCount;
  if (std::fclose(file) != 0 || !written) {
    unlink(FilePath);
    return;
  }
  ResetVelocityState();
  SetBinCount(binCount);
  const ShortString name(FilePath);
  AnalyzeVelocities(name);
  FillBinSpeeds();
  FitVelocities(name, HistogramForCounting());
  unlink(FilePath);
  if (SampleCount() != static_cast<std::int32_t>(n)) Mismatch("SampleCount", 0, SampleCount(), n);
  if (std::memcmp(&EnergySum(), &ref.EnergySum, sizeof ref.EnergySum) != 0)
    Mismatch("EnergySum", 0, EnergySum(), ref.EnergySum);
  if (std::memcmp(&SpeedRange(), &ref.SpeedRange, sizeof ref.SpeedRange) != 0)
    Mismatch("SpeedRange", 0, SpeedRange(), ref.SpeedRange);
  for (int k = 0; k < HistogramEntries; ++k) {
    const double count = ToDouble(ToExtended(Histogram()[k].Count));
    if (count != static_cast<double>(ref.Counts[k]))
      Mismatch("Histogram Count", k, count, static_cast<double>(ref.Counts[k]));
    const Float48 speed = ToFloat48(static_cast<Extended>(k) / static_cast<Extended>(binCount) *
                                    static_cast<Extended>(ref.SpeedRange));
    const Float48 want = k <= binCount ? speed : Float48{};
    if (std::memcmp(&Histogram()[k].Speed, &want, sizeof want) != 0)
      Mismatch("Histogram Speed", k, ToDouble(ToExtended(Histogram()[k].Speed)), ToDouble(ToExtended(want)));
  }
}

}  // namespace passref
