#include "analysis/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// n velocities of a 2D gas in equilibrium: Gaussian components (rather than
// exponential energies, as the table was made from), from a generator and
// seed of this test's own.
std::vector<double> SquaredSpeeds(std::mt19937& random, int n) {
  std::normal_distribution<double> component(0.0, 3.0);
  std::vector<double> v2(n);
  for (double& x : v2) {
    const double vx = component(random), vy = component(random);
    x = vx * vx + vy * vy;
  }
  return v2;
}

// The distance at every sample, from the energies' own empirical function.
double SampledDistance(std::vector<double> v2) {
  const int n = static_cast<int>(v2.size());
  double mean = 0;
  for (double x : v2) mean += x / 2;
  mean /= n;
  for (double& x : v2) x = 1 - std::exp(-x / 2 / mean);
  std::sort(v2.begin(), v2.end());
  double d = 0;
  for (int i = 0; i < n; ++i) d = std::max({d, (i + 1.0) / n - v2[i], v2[i] - static_cast<double>(i) / n});
  return d;
}

// The distance as velhist measures it: counts in 639 bins nearest to the
// speeds over 0 to 5 Vrms.
double BinnedDistance(const std::vector<double>& v2) {
  constexpr int Bins = 639;
  const int n = static_cast<int>(v2.size());
  double energy = 0;
  for (double x : v2) energy += x / 2;
  const double vrms = std::sqrt(energy / n);
  std::vector<std::int32_t> counts(Bins + 1, 0);
  for (double x : v2) ++counts[std::min<long>(Bins, std::lround(std::sqrt(x) * Bins / (5 * vrms)))];
  return static_cast<double>(BinnedKsDistance(counts.data(), Bins, n, 5.0L * vrms / Bins, vrms));
}

// Over many gases in equilibrium, the share whose p-value is below alpha is
// alpha, within what the number of gases allows.
TEST(KsPValue, AgreesWithAMonteCarloOfSampledDistances) {
  constexpr int Gases = 20000;
  const double alphas[] = {0.01, 0.05, 0.2, 0.5};
  for (int n : {50, 400, 2000}) {
    std::mt19937 random(12345u + static_cast<unsigned>(n));
    int below[4] = {};
    for (int g = 0; g < Gases; ++g) {
      const Extended p = KsPValue(SampledDistance(SquaredSpeeds(random, n)), n);
      for (int a = 0; a < 4; ++a) below[a] += p < alphas[a];
    }
    for (int a = 0; a < 4; ++a) {
      const double share = static_cast<double>(below[a]) / Gases;
      const double error = std::sqrt(alphas[a] * (1 - alphas[a]) / Gases);
      // Four standard errors; at 50 samples the modified statistic still
      // moves with n, and the p-value is some 5 % too large (measured: 0.473
      // of the gases below 0.5, 0.0086 below 0.01).
      EXPECT_NEAR(share, alphas[a], 4 * error + 0.1 * alphas[a] * (n < 100))
          << "n " << n << ", alpha " << alphas[a];
    }
  }
}

// Measured on the bins' edges the distance is a little smaller: the test errs
// toward equilibrium, by a bounded amount (measured at 1000 samples: 0.0066
// of the gases below 0.01, 0.443 below 0.5).
TEST(KsPValue, OnTheBinsRejectsAtMostAsOftenAsItSays) {
  constexpr int Gases = 5000;
  std::mt19937 random(777u);
  int below1 = 0, below50 = 0;
  for (int g = 0; g < Gases; ++g) {
    const Extended p = KsPValue(BinnedDistance(SquaredSpeeds(random, 1000)), 1000);
    below1 += p < 0.01L;
    below50 += p < 0.5L;
  }
  const double share1 = static_cast<double>(below1) / Gases, share50 = static_cast<double>(below50) / Gases;
  EXPECT_LE(share1, 0.01 + 4 * std::sqrt(0.01 * 0.99 / Gases));
  EXPECT_GE(share1, 0.003);
  EXPECT_LE(share50, 0.5 + 4 * std::sqrt(0.25 / Gases));
  EXPECT_GE(share50, 0.40);
}

// Stephens' published points of the modified statistic (1974, table 1A, the
// exponential with estimated scale), whose own Monte Carlo had far fewer
// replicates: within a tenth of each p-value and a third at the 1 % end.
TEST(KsPValue, MatchesStephensPoints) {
  const struct {
    double ModifiedDistance, P, Tolerance;
  } rows[] = {{0.926, 0.15, 0.1}, {0.990, 0.10, 0.1}, {1.094, 0.05, 0.1}, {1.190, 0.025, 0.15}, {1.308, 0.01, 0.3}};
  for (const auto& row : rows) {
    for (int n : {100, 1000, 100000}) {
      const double root = std::sqrt(static_cast<double>(n));
      const double d = row.ModifiedDistance / (root + 0.26 + 0.5 / root) + 0.2 / n;
      EXPECT_NEAR(static_cast<double>(KsPValue(d, n)), row.P, row.Tolerance * row.P) << "D* " << row.ModifiedDistance;
    }
  }
}

TEST(KsPValue, FallsWithTheDistanceIntoTheFarTail) {
  for (int n : {50, 4000, 2000000}) {
    Extended last = 1.0L;
    for (Extended x = 0.0L; x < 4.0L; x += 0.005L) {
      const Extended p = KsPValue(x / std::sqrt(static_cast<Extended>(n)), n);
      ASSERT_TRUE(std::isfinite(p) && p > 0 && p <= last) << "n " << n << ", x " << static_cast<double>(x);
      last = p;
    }
    EXPECT_LT(last, 1e-10L);
  }
  EXPECT_EQ(KsPValue(0.0L, 1000), 1.0L);
}

TEST(KsCritical1Pct, IsWhereThePValueIsOnePercent) {
  for (int n : {1, 50, 1000, 20000, 2000000000}) {
    EXPECT_NEAR(static_cast<double>(KsPValue(KsCritical1Pct(n), n)), 0.01, 1e-12) << "n " << n;
  }
  // About 1.3 / sqrt(n) for many samples, well below the 1.63 of a fully
  // given distribution.
  EXPECT_NEAR(static_cast<double>(KsCritical1Pct(1000000) * 1000), 1.30, 0.02);
}

TEST(BinnedKsDistance, IsTheLargestGapAtTheBinsUpperEdges) {
  // Bins of width 1 with vrms 1: F(0.5), F(1.5), F(2.5) = 0.11750, 0.67535, 0.95606.
  const struct {
    std::int32_t Counts[3];
    std::int32_t N;
    double Distance;
  } rows[] = {
      {{0, 0, 0}, 10, 0.9560630663765926},   // nothing plotted
      {{10, 0, 0}, 10, 0.8824969025845955},  // all in the first bin
      {{1, 6, 3}, 10, 0.04393693362340745},  // the last edge off most
      {{2, 5, 2}, 10, 0.08249690258459541},  // the first edge off most
  };
  for (const auto& row : rows) {
    EXPECT_NEAR(static_cast<double>(BinnedKsDistance(row.Counts, 3, row.N, 1.0L, 1.0L)), row.Distance, 1e-14);
  }
}

// Rows worked out apart, from the bins' probabilities F(upper) - F(lower).
TEST(MergedChiSquare, MergesNeighboursUntilEachExpectsFive) {
  const struct {
    std::vector<std::int32_t> Counts;
    std::int32_t Beyond, N;
    double Width;
    std::int32_t Groups, Dof;
    double ChiSquare, P;
  } rows[] = {
      // 2.35 + 11.16, then 5.61 with the 0.88 beyond: two groups, no test.
      {{3, 10, 5}, 2, 20, 1.0, 2, 0, 0.058607790956679486, -1},
      {{0, 2, 6, 9, 8, 5, 3, 1}, 0, 34, 0.5, 4, 2, 19.210497835669294, 6.73741652895896e-05},
      // Fewer samples than one group needs.
      {{1, 1, 1}, 0, 3, 1.0, 1, -1, 0, -1},
      // Fifty samples all at one speed: a test, and a clear no.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50}, 0, 50, 0.25, 7, 5, 428.1074535396093,
       2.587232207157408e-90},
  };
  for (const auto& row : rows) {
    const ChiSquareTest test = MergedChiSquare(row.Counts.data(), static_cast<std::int32_t>(row.Counts.size()),
                                               row.Beyond, row.N, row.Width, 1.0L);
    EXPECT_EQ(test.Groups, row.Groups);
    EXPECT_EQ(test.Dof, row.Dof);
    EXPECT_NEAR(static_cast<double>(test.ChiSquare), row.ChiSquare, 1e-12 * std::max(1.0, row.ChiSquare));
    if (row.Dof > 0) {
      EXPECT_NEAR(static_cast<double>(test.P) / row.P, 1.0, 1e-9);
    }
  }
}

// Any 50 samples of a gas have a test, however they fall into the bins.
TEST(MergedChiSquare, FiftySamplesAlwaysHaveADegreeOfFreedom) {
  std::mt19937 random(99u);
  for (int g = 0; g < 200; ++g) {
    const std::vector<double> v2 = SquaredSpeeds(random, 50);
    double energy = 0;
    for (double x : v2) energy += x / 2;
    const double vrms = std::sqrt(energy / 50);
    std::vector<std::int32_t> counts(640, 0);
    for (double x : v2) ++counts[std::min<long>(639, std::lround(std::sqrt(x) * 639 / (5 * vrms)))];
    const ChiSquareTest test = MergedChiSquare(counts.data(), 639, counts[639], 50, 5.0L * vrms / 639, vrms);
    EXPECT_GE(test.Dof, 1);
  }
}

}  // namespace
