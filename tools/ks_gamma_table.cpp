// Writes analysis/ks_gamma_table.inc: the null law of the Kolmogorov-Smirnov
// distance of a 3D frame's kinetic energies from the gamma law of shape 3/2
// with the scale fitted from them (analysis/speed3d.h), by Monte Carlo. It is
// run once and its output committed; velrelax only reads the table.
//
// Each replicate draws n velocities of three independent standard normal
// components, e = |v|^2 / 2, and measures the distance with the program's
// own Speed3dDistance, so the table is that of the statistic computed, the
// scale fitted as there. The scale being fitted, the law does not depend on
// the temperature: one temperature serves for all. For each size the table
// holds the quantiles x_p of sqrt(n) D with P(sqrt(n) D > x_p) = p at the
// levels Ks3dLevels (the first, p = 1, the smallest replicate).
//
//   ks_gamma_table [REPLICATES [THREADS]] > analysis/ks_gamma_table.inc
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "analysis/speed3d.h"

namespace {

constexpr int Sizes[] = {20,  25,  32,  40,  50,  64,   80,   100,  128,  160,  200,  256,   320,
                         400, 512, 640, 800, 1000, 1400, 2000, 2800, 4000, 5600, 8000, 11300, 16000};
constexpr double Levels[] = {1,    0.999, 0.998, 0.995, 0.99,  0.98, 0.97,  0.95,  0.93,  0.9,   0.87,  0.84,
                             0.8,  0.76,  0.72,  0.68,  0.64,  0.6,  0.55,  0.5,   0.45,  0.4,   0.36,  0.32,
                             0.28, 0.25,  0.22,  0.19,  0.16,  0.14, 0.12,  0.1,   0.085, 0.07,  0.06,  0.05,
                             0.04, 0.032, 0.025, 0.02,  0.016, 0.013, 0.01, 0.008, 0.006, 0.0045, 0.0033, 0.0025,
                             0.0018, 0.0013, 0.001};
constexpr int SizesCount = sizeof Sizes / sizeof Sizes[0];
constexpr int LevelsCount = sizeof Levels / sizeof Levels[0];
constexpr int ChunkReplicates = 500;

// Each chunk has a seed of its own, so the table is the same whatever the
// number of threads.
void Run(int n, std::int64_t replicates, unsigned threads, std::vector<double>& values) {
  const std::int64_t chunks = (replicates + ChunkReplicates - 1) / ChunkReplicates;
  values.assign(static_cast<std::size_t>(chunks * ChunkReplicates), 0);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::vector<double> energies(static_cast<std::size_t>(n));
      std::normal_distribution<double> normal(0.0, 1.0);
      for (std::int64_t c = t; c < chunks; c += threads) {
        std::mt19937_64 random(0x5851f42d4c957f2dULL * static_cast<std::uint64_t>(c + 1) +
                               static_cast<std::uint64_t>(n));
        for (int r = 0; r < ChunkReplicates; ++r) {
          for (double& e : energies) {
            const double x = normal(random), y = normal(random), z = normal(random);
            e = (x * x + y * y + z * z) / 2;
          }
          std::sort(energies.begin(), energies.end());
          values[static_cast<std::size_t>(c) * ChunkReplicates + r] = static_cast<double>(
              Speed3dDistance(energies.data(), energies.size()) * std::sqrt(static_cast<Extended>(n)));
        }
      }
    });
  for (std::thread& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t replicates = argc > 1 ? std::atoll(argv[1]) : 20000;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 4;
  std::printf("// Written by tools/ks_gamma_table.cpp (%lld replicates a row); do not edit.\n",
              static_cast<long long>(replicates));
  std::printf("// Ks3dQuantiles[size][level]: x with P(sqrt(n) D > x) = Ks3dLevels[level] at n = Ks3dSizes[size].\n");
  std::printf("constexpr int Ks3dSizes[%d] = {", SizesCount);
  for (int i = 0; i < SizesCount; ++i) std::printf("%s%d", i ? ", " : "", Sizes[i]);
  std::printf("};\nconstexpr double Ks3dLevels[%d] = {", LevelsCount);
  for (int l = 0; l < LevelsCount; ++l) std::printf("%s%g", l ? ", " : "", Levels[l]);
  std::printf("};\nconstexpr float Ks3dQuantiles[%d][%d] = {\n", SizesCount, LevelsCount);
  std::vector<double> values;
  for (int i = 0; i < SizesCount; ++i) {
    Run(Sizes[i], replicates, threads, values);
    std::sort(values.begin(), values.end());
    const std::size_t count = values.size();
    std::printf("  {");
    for (int l = 0; l < LevelsCount; ++l) {
      // The value with a share p of the replicates above it.
      const double rank = (1 - Levels[l]) * static_cast<double>(count - 1);
      const std::size_t low = static_cast<std::size_t>(rank);
      const std::size_t high = std::min(count - 1, low + 1);
      const double x = values[low] + (rank - static_cast<double>(low)) * (values[high] - values[low]);
      std::printf("%s%.6g", l ? ", " : "", x);
    }
    std::printf("},  // n %d\n", Sizes[i]);
    std::fflush(stdout);
  }
  std::printf("};\n");
}
