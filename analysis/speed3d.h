// Whether the speeds of a three-dimensional frame are those of a gas in
// equilibrium: the Kolmogorov-Smirnov distance of the kinetic energies
// e = |v|^2 / 2 (all three components, as the records are scaled and
// weighted) from the gamma law of shape 3/2 whose scale is fitted from the
// same energies, theta = mean(e) / (3/2) (its maximum likelihood). With the
// three components normal and of one variance, e / theta is chi-square of 3
// degrees of freedom over 2: the 3D speeds follow the chi law of 3 degrees
// of freedom exactly when the energies follow this gamma law.
//
// The distance is measured at every energy (no bins). Its law, with the
// scale fitted, is not the textbook Kolmogorov law (Lilliefors 1967, 1969;
// Durbin 1973; Stephens 1974): it is smaller, but the same at every
// temperature, as the scale is fitted. A Monte Carlo of exactly this
// statistic (tools/ks_gamma_table.cpp, analysis/ks_gamma_table.inc) holds
// the quantiles of sqrt(n) D at sizes from 20 to 16000; between them they
// are interpolated linearly in 1 / sqrt(n) and the p-value between two
// quantiles linearly in log p; beyond the last size the last row holds (its
// quantiles and those of half its size differ by less than the table's own
// noise); beyond the 0.1 % quantile log p goes on linearly in (sqrt(n) D)^2.
// Below 20 energies there is no test.
//
// The energies and the law are taken in doubles, the sum in extended: the
// distance wants some 1e-9 of the law, which doubles give a million times
// over, and a frame of a million atoms costs a sort and an erf and an exp a
// atom, each some times slower in extended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/extended.h"

/// The fewest energies with a test.
constexpr std::size_t Speed3dMinimum = 20;

/// P(3/2, t), the gamma law of shape 3/2 and scale 1 at t >= 0.
double GammaThreeHalves(double t);

/// sup |F_n(e) - P(3/2, e / theta)|, theta = mean / (3/2), over count
/// energies sorted ascending, not all 0; count >= 1.
Extended Speed3dDistance(const double* sorted, std::size_t count);

/// The chance that count energies of the law, the scale fitted from them,
/// lie at a Speed3dDistance of distance or more; count >= Speed3dMinimum.
Extended Speed3dP(Extended distance, std::size_t count);

struct Speed3dTest {
  Extended Distance = 0;
  Extended P = 1;
};
/// Sorts energies and tests them; none below Speed3dMinimum energies or
/// where every energy is 0.
std::optional<Speed3dTest> TestSpeeds3d(double* energies, std::size_t count);
