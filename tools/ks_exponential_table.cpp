// Writes analysis/ks_exponential_table.inc: the upper tail of the
// Kolmogorov-Smirnov distance of samples from an exponential distribution
// whose mean is estimated from the same samples, by Monte Carlo. It is run
// once and its output committed; velhist only reads the table.
//
// The statistic is Stephens' modified form
//   D* = (D - 0.2 / n) (sqrt(n) + 0.26 + 0.5 / sqrt(n)),
// whose distribution hardly moves with n (Stephens 1974, "EDF statistics for
// goodness of fit and some comparisons", JASA 69, table 1A, case 3 of the
// exponential); the replicates are of n = Samples. The table holds
// P(D* > x) at x = First, First + Step, ... for Points values.
//
//   ks_exponential_table [REPLICATES] > analysis/ks_exponential_table.inc
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int Samples = 1000;
constexpr double First = 0.20, Step = 0.01;
constexpr int Points = 221;  // to 2.40
constexpr std::int64_t ChunkReplicates = 10000;

double ModifiedDistance(std::vector<double>& e) {
  const int n = static_cast<int>(e.size());
  double mean = 0;
  for (double x : e) mean += x;
  mean /= n;
  for (double& x : e) x = -std::expm1(-x / mean);
  std::sort(e.begin(), e.end());
  double d = 0;
  for (int i = 0; i < n; ++i) d = std::max({d, (i + 1.0) / n - e[i], e[i] - static_cast<double>(i) / n});
  const double root = std::sqrt(static_cast<double>(n));
  return (d - 0.2 / n) * (root + 0.26 + 0.5 / root);
}

// Each chunk has a seed of its own, so the table is the same whatever the
// number of threads.
void RunChunk(std::uint64_t chunk, std::vector<std::int64_t>& above) {
  std::mt19937_64 random(0x9e3779b97f4a7c15ULL * (chunk + 1));
  std::exponential_distribution<double> exponential(1.0);
  std::vector<double> e(Samples);
  for (std::int64_t r = 0; r < ChunkReplicates; ++r) {
    for (double& x : e) x = exponential(random);
    const double d = ModifiedDistance(e);
    for (int k = 0; k < Points && First + k * Step < d; ++k) ++above[k];
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t replicates = argc > 1 ? std::atoll(argv[1]) : 2000000;
  const std::int64_t chunks = (replicates + ChunkReplicates - 1) / ChunkReplicates;
  const unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  std::vector<std::vector<std::int64_t>> above(chunks, std::vector<std::int64_t>(Points, 0));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (std::int64_t c = t; c < chunks; c += threads) RunChunk(static_cast<std::uint64_t>(c), above[c]);
    });
  for (std::thread& w : workers) w.join();
  std::vector<std::int64_t> total(Points, 0);
  for (const auto& chunk : above)
    for (int k = 0; k < Points; ++k) total[k] += chunk[k];

  const std::int64_t all = chunks * ChunkReplicates;
  std::printf("// Written by tools/ks_exponential_table.cpp (%lld replicates of %d samples); do not edit.\n",
              static_cast<long long>(all), Samples);
  std::printf("// How many replicates had D* above x = %.2f + %.2f k, k = 0 .. %d.\n", First, Step, Points - 1);
  std::printf("constexpr double KsTableFirst = %.2f, KsTableStep = %.2f;\n", First, Step);
  std::printf("constexpr long long KsTableReplicates = %lld;\n", static_cast<long long>(all));
  std::printf("constexpr long long KsTableAbove[%d] = {", Points);
  for (int k = 0; k < Points; ++k) std::printf("%s%lld", k % 8 == 0 ? "\n    " : " ", static_cast<long long>(total[k])), std::printf(",");
  std::printf("\n};\n");
}
