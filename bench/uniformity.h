// How far p-values are from uniform: the Kolmogorov-Smirnov distance of
// their empirical law from the uniform one, for the calibration benches.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

inline double DistanceFromUniform(std::vector<double> p) {
  std::sort(p.begin(), p.end());
  const double n = static_cast<double>(p.size());
  double d = 0;
  for (std::size_t i = 0; i < p.size(); ++i)
    d = std::max({d, static_cast<double>(i + 1) / n - p[i], p[i] - static_cast<double>(i) / n});
  return d;
}
