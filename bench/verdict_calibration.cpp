// Whether velhist's p-values are those of the statistics it computes: over
// many gases drawn exactly from the 2D Maxwell-Boltzmann law, written as 16.16
// records and put through the passes' own arithmetic (StatisticsOfRecords),
// the ks_p and chi_square_p of the frames should be uniform. For each, the
// count below 0.01 and 0.05 (with what chance alone gives) and the largest gap
// between their empirical distribution and the uniform one (with its 1 %
// point, 1.63 / sqrt(gases)). Where the statistic takes few values (tens of
// atoms), its p-value P(X >= x) cannot be uniform: the largest atom is a step
// in the p-values' distribution. What a valid p-value of such a statistic
// does is meet the uniform at its own values, P(p <= v) = v for each value v
// it takes; the largest |P(p <= v) - v| over those is printed beside.
//
//   verdict_calibration N GASES [BINS [SEED]]   (BINS 639, SEED 1)
//
// Gas g draws from its own seed (SEED, g), so the figures do not depend on
// the number of threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "analysis/records.h"
#include "velgen/random.h"
#include "velgen/record.h"
#include "velgen/sample.h"
#include "bench/uniformity.h"

namespace {

// max |P(p <= v) - v| over the values v the p-values take.
double DistanceAtOwnValues(std::vector<double> p) {
  std::sort(p.begin(), p.end());
  const double n = static_cast<double>(p.size());
  double d = 0;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (i + 1 == p.size() || p[i + 1] != p[i]) d = std::max(d, std::fabs(static_cast<double>(i + 1) / n - p[i]));
  return d;
}

void Report(const char* name, const std::vector<double>& p) {
  const double gases = static_cast<double>(p.size());
  const auto below = [&](double alpha) { return std::count_if(p.begin(), p.end(), [&](double x) { return x < alpha; }); };
  std::printf("%-13s below 0.01: %5ld (%.0f +- %.0f)  below 0.05: %5ld (%.0f +- %.0f)  distance from uniform %.4f (1 %% point %.4f)\n",
              name, static_cast<long>(below(0.01)), 0.01 * gases, std::sqrt(0.01 * 0.99 * gases),
              static_cast<long>(below(0.05)), 0.05 * gases, std::sqrt(0.05 * 0.95 * gases), DistanceFromUniform(p),
              1.63 / std::sqrt(gases));
  std::printf("%-13s distance at its own values %.4f\n", "", DistanceAtOwnValues(p));
  // Where a departure lies: the counts in each twentieth of 0 to 1.
  long twentieths[20] = {};
  for (double x : p) ++twentieths[std::min(19, static_cast<int>(x * 20))];
  std::printf("%-13s by twentieths (%.0f each):", "", gases / 20);
  for (long c : twentieths) std::printf(" %ld", c);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: verdict_calibration N GASES [BINS [SEED]]\n");
    return 2;
  }
  const long n = std::atol(argv[1]), gases = std::atol(argv[2]);
  const int bins = argc > 3 ? std::atoi(argv[3]) : 639;
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  if (n < 1 || gases < 1 || bins < 1 || bins > 1024) {
    std::fprintf(stderr, "verdict_calibration: N and GASES from 1, BINS 1 to 1024\n");
    return 2;
  }
  std::vector<double> ks(gases), chi(gases);
  std::vector<char> chiTested(gases);
  const unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::vector<std::uint8_t> records(8 * static_cast<std::size_t>(n));
      for (long g = t; g < gases; g += threads) {
        RandomState random = SeedRandom(seed * 0x100000001b3ULL + static_cast<std::uint64_t>(g));
        for (long i = 0; i < n; ++i) {
          double vx, vy;
          // Components of standard deviation 3 in file units: the 16.16
          // grid is 1/65536 of that.
          DrawSample(Sampler::kMaxwell, 3.0, random, vx, vy);
          EncodeRecord(vx, vy, &records[8 * static_cast<std::size_t>(i)]);
        }
        RecordStatistics statistics;
        if (StatisticsOfRecords(records.data(), static_cast<std::size_t>(n), static_cast<std::int16_t>(bins),
                                statistics) != RecordsFault::None)
          std::abort();
        ks[g] = static_cast<double>(statistics.Fit.KsP);
        chiTested[g] = statistics.Fit.ChiSquareDof > 0;
        chi[g] = static_cast<double>(statistics.Fit.ChiSquareP);
      }
    });
  for (std::thread& w : workers) w.join();
  std::vector<double> chiP;
  for (long g = 0; g < gases; ++g)
    if (chiTested[g]) chiP.push_back(chi[g]);
  std::printf("N %ld, %ld gases, %d bins, seed %llu\n", n, gases, bins, static_cast<unsigned long long>(seed));
  Report("ks_p", ks);
  if (!chiP.empty()) Report("chi_square_p", chiP);
}
