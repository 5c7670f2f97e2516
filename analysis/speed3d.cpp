#include "analysis/speed3d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

#include "analysis/ks_gamma_table.inc"

constexpr int SizesCount = sizeof Ks3dSizes / sizeof Ks3dSizes[0];
constexpr int LevelsCount = sizeof Ks3dLevels / sizeof Ks3dLevels[0];
static_assert(Ks3dSizes[0] == static_cast<int>(Speed3dMinimum) && Ks3dLevels[0] == 1);

Extended InverseRoot(Extended n) { return 1.0L / std::sqrt(n); }

}  // namespace

double GammaThreeHalves(double t) {
  if (!(t > 0)) return 0;
  const double root = std::sqrt(t);
  // Below 1e-4 the two terms cancel to their first digits: the series
  // 4 t^(3/2) / (3 sqrt(pi)) (1 - 3 t / 5 + 3 t^2 / 14 - ...) keeps them.
  if (t < 1e-4)
    return 4 * t * root / (3 * std::sqrt(std::numbers::pi)) * (1 - 0.6 * t + 3 * t * t / 14);
  return std::erf(root) - 2 * root / std::sqrt(std::numbers::pi) * std::exp(-t);
}

Extended Speed3dDistance(const double* sorted, std::size_t count) {
  Extended sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += sorted[i];
  const Extended n = static_cast<Extended>(count);
  const double perTheta = ToDouble(1.5L * n / sum);
  Extended d = 0;
  // The empirical law steps from i / n to (i + 1) / n at the i-th energy;
  // among equal energies the first gives the step's foot, the last its top.
  for (std::size_t i = 0; i < count; ++i) {
    const Extended f = GammaThreeHalves(sorted[i] * perTheta);
    d = std::max({d, static_cast<Extended>(i + 1) / n - f, f - static_cast<Extended>(i) / n});
  }
  return d;
}

Extended Speed3dP(Extended distance, std::size_t count) {
  const Extended n = static_cast<Extended>(std::max<std::size_t>(count, Speed3dMinimum));
  const Extended x = distance * std::sqrt(n);
  // The two rows about n, in 1 / sqrt(n); beyond the last size, the last row.
  const Extended t = std::max(InverseRoot(n), InverseRoot(Ks3dSizes[SizesCount - 1]));
  int s = 0;
  while (s + 2 < SizesCount && InverseRoot(Ks3dSizes[s + 1]) >= t) ++s;
  const Extended low = InverseRoot(Ks3dSizes[s]), high = InverseRoot(Ks3dSizes[s + 1]);
  const Extended by = std::clamp((low - t) / (low - high), 0.0L, 1.0L);
  Extended q[LevelsCount];
  for (int l = 0; l < LevelsCount; ++l)
    q[l] = static_cast<Extended>(Ks3dQuantiles[s][l]) +
           by * (static_cast<Extended>(Ks3dQuantiles[s + 1][l]) - static_cast<Extended>(Ks3dQuantiles[s][l]));
  const auto logP = [](int l) { return std::log(static_cast<Extended>(Ks3dLevels[l])); };
  const int last = LevelsCount - 1;
  if (x > q[last]) {
    // The tail of the sup of a Gaussian process: log p falls as x^2, at the
    // slope from the 1 % quantile to the last.
    int onePercent = 0;
    while (onePercent + 1 < LevelsCount && Ks3dLevels[onePercent] > 0.01) ++onePercent;
    const Extended span = q[last] * q[last] - q[onePercent] * q[onePercent];
    const Extended slope = span > 0 ? (logP(last) - logP(onePercent)) / span : -2.0L;
    return std::exp(logP(last) + slope * (x * x - q[last] * q[last]));
  }
  if (x <= q[0]) return 1;
  int l = 1;
  while (q[l] < x) ++l;
  const Extended width = q[l] - q[l - 1];
  const Extended along = width > 0 ? (x - q[l - 1]) / width : 1.0L;
  return std::exp(logP(l - 1) + along * (logP(l) - logP(l - 1)));
}

std::optional<Speed3dTest> TestSpeeds3d(double* energies, std::size_t count) {
  if (count < Speed3dMinimum) return std::nullopt;
  std::sort(energies, energies + count);
  if (!(energies[count - 1] > 0)) return std::nullopt;
  Speed3dTest test;
  test.Distance = Speed3dDistance(energies, count);
  test.P = Speed3dP(test.Distance, count);
  return test;
}
