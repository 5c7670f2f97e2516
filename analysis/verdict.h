// Whether the histogram is that of a gas in equilibrium: two tests of the
// counts against the 2D Maxwell-Boltzmann distribution whose temperature is
// fitted from the same samples (beta = N / EnergySum). The energy e = v^2 / 2
// of such a gas is exponential with mean Vrms^2, so both tests are those of an
// exponential whose mean is estimated.
//
// Kolmogorov-Smirnov: the distance D is measured on the bins' upper edges;
// its p-value is that of Stephens' modified statistic
//   D* = (D - 0.2 / n) (sqrt(n) + 0.26 + 0.5 / sqrt(n)),
// read from a Monte Carlo table (tools/ks_exponential_table.cpp): linear in
// log p between its points, and where the table's counts run out, log p
// continued linearly in D*^2 from its last 1 % of the tail. Measured on the
// edges of 639 bins instead of at every sample, D is a little smaller than
// the sampled one, so the test errs on the side of equilibrium.
//
// Chi-square: Pearson's sum over groups of neighbouring bins, each group
// taking bins from the slowest up until it expects at least 5 samples; what is
// left at the fast end (and the samples beyond the plot, with their own
// expectation) joins the last group. Expected counts are n times the
// distribution's probability of the bin's speeds, (i - 1/2) w to (i + 1/2) w.
// Degrees of freedom: the groups less two (the total, and the fitted beta);
// fewer than three groups have no test.
#pragma once
#include <cstdint>

#include "runtime/extended.h"

/// F(v) = 1 - exp(-v^2 / (2 vrms^2)).
Extended SpeedDistribution(Extended v, Extended vrms);

/// max |C_i / n - F((i + 1/2) w)| over i < bins, C_i the samples in bins 0..i.
Extended BinnedKsDistance(const std::int32_t* counts, std::int32_t bins, std::int32_t n, Extended binWidth,
                          Extended vrms);
/// The chance that n samples of the distribution, beta fitted from them, lie
/// at a distance above distance.
Extended KsPValue(Extended distance, std::int32_t n);
/// The distance whose KsPValue is 0.01.
Extended KsCritical1Pct(std::int32_t n);

struct ChiSquareTest {
  Extended ChiSquare;
  std::int32_t Groups;
  std::int32_t Dof;  ///< Groups - 2; no test below 1
  Extended P;        ///< meaningful only when Dof > 0
};
/// beyond: the samples whose bin is bins or more.
ChiSquareTest MergedChiSquare(const std::int32_t* counts, std::int32_t bins, std::int32_t beyond, std::int32_t n,
                              Extended binWidth, Extended vrms);
