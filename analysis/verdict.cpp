#include "analysis/verdict.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>

#include "runtime/extended.h"

namespace {

#include "analysis/ks_exponential_table.inc"

constexpr int TablePoints = sizeof KsTableAbove / sizeof KsTableAbove[0];
// A point of the table is used while this many replicates lie above it (a
// tenth of its p-value's error at most); beyond, the tail is continued.
constexpr long long TableMinimum = 100;
constexpr Extended ChiSquareMinimum = 5.0L;

Extended TableX(int k) { return static_cast<Extended>(KsTableFirst) + static_cast<Extended>(KsTableStep) * k; }
Extended TableLogP(int k) {
  return std::log(static_cast<Extended>(KsTableAbove[k]) / static_cast<Extended>(KsTableReplicates));
}

int LastUsablePoint() {
  int k = 0;
  while (k + 1 < TablePoints && KsTableAbove[k + 1] >= TableMinimum) ++k;
  return k;
}

int FirstPointBelow(Extended p) {
  int k = 0;
  while (k + 1 < TablePoints && static_cast<Extended>(KsTableAbove[k]) >= p * KsTableReplicates) ++k;
  return k;
}

Extended ModifiedDistance(Extended distance, std::int32_t n) {
  const Extended size = static_cast<Extended>(n);
  const Extended root = std::sqrt(size);
  return (distance - 0.2L / size) * (root + 0.26L + 0.5L / root);
}

Extended PValueOfModified(Extended x) {
  if (x <= TableX(0)) return 1.0L;
  const int last = LastUsablePoint();
  if (x >= TableX(last)) {
    // The tail of the sup of a Gaussian process: log p falls as x^2.
    const int from = FirstPointBelow(0.01L);
    const Extended slope =
        (TableLogP(last) - TableLogP(from)) / (TableX(last) * TableX(last) - TableX(from) * TableX(from));
    return std::exp(TableLogP(last) + slope * (x * x - TableX(last) * TableX(last)));
  }
  const int k = static_cast<int>(std::floor((x - TableX(0)) / static_cast<Extended>(KsTableStep)));
  const Extended t = (x - TableX(k)) / static_cast<Extended>(KsTableStep);
  return std::exp(TableLogP(k) + t * (TableLogP(k + 1) - TableLogP(k)));
}

Extended ChiSquareSurvival(Extended chiSquare, std::int32_t dof) {
  // The library's series may overflow or divide by zero on the way to a
  // finite answer; those are not the system's faults.
  FpTrapsOff quiet;
  // Errors come back as values (a NaN, an infinity) rather than exceptions,
  // which nothing here would catch.
  namespace policies = boost::math::policies;
  using NoThrow = policies::policy<policies::domain_error<policies::errno_on_error>,
                                   policies::overflow_error<policies::errno_on_error>,
                                   policies::evaluation_error<policies::errno_on_error>>;
  const boost::math::chi_squared_distribution<double, NoThrow> distribution(static_cast<double>(dof));
  return static_cast<Extended>(boost::math::cdf(boost::math::complement(distribution, ToDouble(chiSquare))));
}

}  // namespace

Extended SpeedDistribution(Extended v, Extended vrms) { return -std::expm1(-(v * v) / (2.0L * vrms * vrms)); }

Extended BinnedKsDistance(const std::int32_t* counts, std::int32_t bins, std::int32_t n, Extended binWidth,
                          Extended vrms) {
  std::int64_t cumulative = 0;
  Extended distance = 0;
  for (std::int32_t i = 0; i < bins; ++i) {
    cumulative += counts[i];
    const Extended expectedShare = SpeedDistribution((static_cast<Extended>(i) + 0.5L) * binWidth, vrms);
    distance = std::fmax(distance, std::fabs(static_cast<Extended>(cumulative) / static_cast<Extended>(n) - expectedShare));
  }
  return distance;
}

Extended KsPValue(Extended distance, std::int32_t n) { return PValueOfModified(ModifiedDistance(distance, n)); }

Extended KsCritical1Pct(std::int32_t n) {
  // Where log p crosses log 0.01 between two points of the table.
  const int k = FirstPointBelow(0.01L) - 1;
  const Extended t = (std::log(0.01L) - TableLogP(k)) / (TableLogP(k + 1) - TableLogP(k));
  const Extended x = TableX(k) + t * static_cast<Extended>(KsTableStep);
  const Extended size = static_cast<Extended>(n);
  const Extended root = std::sqrt(size);
  return x / (root + 0.26L + 0.5L / root) + 0.2L / size;
}

ChiSquareTest MergedChiSquare(const std::int32_t* counts, std::int32_t bins, std::int32_t beyond, std::int32_t n,
                              Extended binWidth, Extended vrms) {
  const Extended size = static_cast<Extended>(n);
  ChiSquareTest test{};
  // The group being filled, and the last one closed (which the rest joins).
  Extended expected = 0, observed = 0;
  Extended lastExpected = 0, lastObserved = 0;
  bool anyClosed = false;
  Extended below = 0;  // F at the lower edge of bin i
  auto add = [&](Extended share, std::int32_t count) {
    expected += size * share;
    observed += static_cast<Extended>(count);
    if (expected < ChiSquareMinimum) return;
    if (anyClosed) {
      const Extended off = lastObserved - lastExpected;
      test.ChiSquare += off * off / lastExpected;
    }
    lastExpected = expected;
    lastObserved = observed;
    anyClosed = true;
    ++test.Groups;
    expected = observed = 0;
  };
  for (std::int32_t i = 0; i < bins; ++i) {
    const Extended above = SpeedDistribution((static_cast<Extended>(i) + 0.5L) * binWidth, vrms);
    add(above - below, counts[i]);
    below = above;
  }
  add(1.0L - below, beyond);
  if (!anyClosed) {
    test.Groups = 1;
    test.Dof = -1;
    return test;
  }
  lastExpected += expected;
  lastObserved += observed;
  const Extended off = lastObserved - lastExpected;
  test.ChiSquare += off * off / lastExpected;
  test.Dof = test.Groups - 2;
  test.P = test.Dof > 0 ? ChiSquareSurvival(test.ChiSquare, test.Dof) : 0.0L;
  return test;
}
