// Shared by the fast-pass tests: records of every kind, and the velocity
// module's per-record bin, the reference the passes must agree with.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "analysis/fastpass.h"
#include "analysis/velocity.h"

namespace fastpasstest {

// The kernels' instruction sets, widest first; a set the processor lacks runs
// as the widest one it has.
constexpr Kernels EveryKernels[] = {Kernels::Avx512, Kernels::Avx2, Kernels::Baseline};
inline const char* KernelsName(Kernels kernels) {
  return kernels == Kernels::Avx512 ? "AVX-512" : kernels == Kernels::Avx2 ? "AVX2" : "baseline";
}

inline VelocityRecord MakeRecord(std::int32_t a, std::int32_t b) {
  VelocityRecord record;
  std::memcpy(record.Bytes, &a, 4);
  std::memcpy(record.Bytes + 4, &b, 4);
  return record;
}

inline int ReferenceBin(const VelocityRecord& record, std::int16_t binCount, double speedRange) {
  const std::int32_t k = BinIndex(SampleSpeed(record), binCount, speedRange);
  return k >= BinSlots - 1 ? BinSlots - 1 : k;
}

// Records of several kinds mixed: the whole raw range, gases of very
// different temperatures, components at and next to the extremes and next to
// zero, and components of the forms that make the energy a rounding tie.
class RecordSource {
 public:
  explicit RecordSource(std::uint64_t seed) : random_(seed) {}

  VelocityRecord Next() {
    switch (Pick(6)) {
      case 0:
        return MakeRecord(static_cast<std::int32_t>(random_()), static_cast<std::int32_t>(random_()));
      case 1: {
        std::normal_distribution<double> gas(0.0, Spread());
        return MakeRecord(Raw(gas(random_)), Raw(gas(random_)));
      }
      case 2:
        return MakeRecord(Extreme(), Extreme());
      case 3:
        return MakeRecord(Extreme(), static_cast<std::int32_t>(random_()));
      case 4:
        return MakeRecord(TieComponent(), Pick(2) ? 0 : TieComponent());
      default: {
        std::normal_distribution<double> gas(0.0, 1.0);
        return MakeRecord(Raw(gas(random_)), Raw(gas(random_)));
      }
    }
  }

 private:
  std::uint32_t Pick(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }
  double Spread() {
    static constexpr double spreads[] = {0x1p-14, 0x1p-6, 1.0, 37.0, 1000.0, 9000.0};
    return spreads[Pick(6)];
  }
  static std::int32_t Raw(double v) {
    const double raw = std::nearbyint(v * 65536.0);
    if (raw >= 2147483647.0) return INT32_MAX;
    if (raw <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(raw);
  }
  std::int32_t Extreme() {
    const auto near = static_cast<std::int32_t>(Pick(64));
    switch (Pick(4)) {
      case 0: return INT32_MIN + near;
      case 1: return INT32_MAX - near;
      case 2: return near - 32;
      default: return static_cast<std::int32_t>(1u << Pick(31)) - static_cast<std::int32_t>(Pick(3));
    }
  }
  // 2^j times an odd number: its square ends in 2^(2j) followed by zeros,
  // so that with the right length the first dropped bit is the last one set.
  std::int32_t TieComponent() {
    const std::uint32_t j = Pick(15);
    const std::uint32_t odd = (static_cast<std::uint32_t>(random_()) >> (j + 1)) | 1;
    const auto raw = static_cast<std::int32_t>(odd << j);
    return Pick(2) ? raw : -raw;
  }
  std::mt19937_64 random_;
};

}  // namespace fastpasstest
