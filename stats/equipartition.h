// Equipartition: in equilibrium every velocity component of every species
// carries kT/2, so the temperatures measured from the components (x, y, z)
// and from the species (atom types) are one temperature. From the sums of a
// frame's velocities, group by group (a component of a species), this module
// gives those temperatures and tests their equality.
//
// What is removed: the mean velocity of each group, so a flow or a drift of
// the centre of mass costs one degree of freedom per group rather than
// showing as heat. A group of n atoms of mass m then has, in equilibrium,
//   S = sum m (v - mean v)^2 = kT chi2(n - 1),
// exactly (Cochran's theorem for normal components), the groups independent.
// The groups' S / kT being independent chi-squares whatever kT, the tests
// below depend on nothing unknown:
//  - two temperatures: F = (S1 / nu1) / (S2 / nu2) follows the F law of
//    (nu1, nu2) exactly; the p-value is two-sided, 2 min(P(F' <= F), P(F' >= F)).
//  - three or more: Bartlett's statistic (Bartlett, Proc. R. Soc. A 160, 268
//    (1937)), M = [nu ln(S / nu) - sum nu_i ln(S_i / nu_i)] / C with
//    C = 1 + (sum 1/nu_i - 1/nu) / (3 (k - 1)), read against chi2(k - 1).
//    Its error is of order 1/nu^2: tests/stats_equipartition_test.cpp draws
//    the statistic by Monte Carlo from the chi-squares themselves and checks
//    that the p-values are uniform for groups of 20 atoms up.
// The components' test pools the species of each component (a hot vz), the
// species' test the components of each species (a hot species); the
// verdict takes both, with Bonferroni's correction for the two (p = min(1,
// 2 min(p_c, p_s))), whose chance of falling below a level is at most that
// level. One test over every group at once would be uniform, but dilutes a
// hot species among the components' groups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/extended.h"

/// The centred sum of one group: S = sum m (v - mean v)^2 and its degrees
/// of freedom nu = n - 1.
struct CentredSum {
  Extended Sum = 0;
  Extended Dof = 0;
};

struct EqualTemperatureTest {
  double Statistic = 0;  ///< F for two groups, Bartlett's M for more
  double P = 1;          ///< the chance of a statistic as far from equality, in equilibrium
  std::size_t Groups = 0;
  bool Exact = false;    ///< the F law (two groups); else Bartlett's chi-square
};
/// The test that every group's S / nu estimates one temperature; none for
/// fewer than two groups with degrees of freedom.
std::optional<EqualTemperatureTest> EqualTemperatures(const std::vector<CentredSum>& groups);

/// One species' centred sums, component by component (x, y, z: Components
/// long), of m v^2 where its mass is known, else of v^2 (Mass 0).
struct SpeciesSums {
  std::string Type;
  double Mass = 0;
  std::uint64_t Atoms = 0;
  std::vector<CentredSum> Components;
};

struct Equipartition {
  /// kT / m0 from each component, in velocity squared (m0 the reference mass).
  std::vector<double> ComponentTemperature;
  /// kT / m0 from each species over its components, in the order given;
  /// NaN for a species that takes no part.
  std::vector<double> SpeciesTemperature;
  std::optional<EqualTemperatureTest> Components, Species;
  /// Both tests at once (Bonferroni), or the one that could be made: the
  /// verdict's p-value; none where neither could be made.
  std::optional<double> P;
};
/// referenceMass: m0 of the temperatures; 0 takes the lightest known mass.
/// Where no species has a mass, all are taken to be of one mass (as velhist
/// takes the atoms of its file) and the temperatures are in v^2; where some
/// have one, those without take part in neither test.
Equipartition JudgeEquipartition(const std::vector<SpeciesSums>& species, double referenceMass = 0);

/// The level at which the verdict takes equipartition to fail.
constexpr double EquipartitionLevel = 0.01;

/// A distribution test's p-value judged together with equipartition's
/// (Bonferroni over the two): min(1, 2 min(p, P)); p alone where there is
/// no equipartition test. A frame passes where this is at the level.
double WithEquipartition(double p, const Equipartition& equipartition);
