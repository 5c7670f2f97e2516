#include "stats/equipartition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(EqualTemperatures, TwoGroupsTakeTheFLawBothTails) {
  // nu = (2, 2): P(F <= f) = f / (1 + f); f = 1/3 gives 1/4, so p = 1/2.
  const auto test = EqualTemperatures({{2, 2}, {6, 2}});
  ASSERT_TRUE(test.has_value());
  EXPECT_TRUE(test->Exact);
  EXPECT_NEAR(test->Statistic, 1.0 / 3, 1e-15);
  EXPECT_NEAR(test->P, 0.5, 1e-12);
  // The same pair the other way round is as far from equality.
  EXPECT_NEAR(EqualTemperatures({{6, 2}, {2, 2}})->P, 0.5, 1e-12);
}

TEST(EqualTemperatures, ThreeGroupsTakeBartlettsCorrectedStatistic) {
  // S / nu = 1, 1, 4 with nu = 2 each, pooled 2: M = 2 ln 2 / C, C = 11/9,
  // and chi2(2) has survival exp(-M / 2).
  const auto test = EqualTemperatures({{2, 2}, {2, 2}, {8, 2}});
  ASSERT_TRUE(test.has_value());
  EXPECT_FALSE(test->Exact);
  EXPECT_NEAR(test->Statistic, 2 * std::log(2.0) * 9 / 11, 1e-12);
  EXPECT_NEAR(test->P, std::exp(-std::log(2.0) * 9 / 11), 1e-12);
}

TEST(EqualTemperatures, FewerThanTwoUsableGroupsGiveNoTest) {
  EXPECT_FALSE(EqualTemperatures({}).has_value());
  EXPECT_FALSE(EqualTemperatures({{3, 2}}).has_value());
  EXPECT_FALSE(EqualTemperatures({{3, 2}, {0, 0}}).has_value());  // a group of one atom
}

// In equilibrium S / kT of a group of nu degrees of freedom is chi2(nu);
// the p-values of the statistic drawn so must be uniform. A wrong law (the
// F test one-sided, Bartlett without his correction at small nu, or the
// chi-square's degrees of freedom off by one) moves the fraction below 1 %
// or the distance from uniform past these bounds.
TEST(EqualTemperatures, PValuesAreUniformInEquilibrium) {
  const std::vector<std::vector<double>> cases = {
      {19, 19}, {19, 199}, {1999, 1999}, {19, 19, 19}, {19, 50, 999, 30}, {99999, 99999, 99999}, {39, 39, 39, 39, 39, 39},
  };
  constexpr int Draws = 20000;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::vector<double>& dofs = cases[c];
    std::mt19937_64 random(c + 1);
    std::vector<double> p;
    p.reserve(Draws);
    std::vector<CentredSum> groups(dofs.size());
    for (int d = 0; d < Draws; ++d) {
      for (std::size_t g = 0; g < dofs.size(); ++g) {
        std::gamma_distribution<double> chiSquare(dofs[g] / 2, 2.0);
        groups[g] = {chiSquare(random) * 3.7, dofs[g]};  // any common kT
      }
      p.push_back(EqualTemperatures(groups)->P);
    }
    std::sort(p.begin(), p.end());
    double distance = 0;
    for (int i = 0; i < Draws; ++i)
      distance = std::max({distance, std::abs(p[i] - double(i) / Draws), std::abs(p[i] - double(i + 1) / Draws)});
    const double below1 = double(std::lower_bound(p.begin(), p.end(), 0.01) - p.begin()) / Draws;
    const double below5 = double(std::lower_bound(p.begin(), p.end(), 0.05) - p.begin()) / Draws;
    SCOPED_TRACE(::testing::Message() << dofs.size() << " groups, first nu " << dofs[0]);
    // 1.95 / sqrt(n): the 0.1 % point of the KS distance; 4 binomial sigmas for the fractions.
    EXPECT_LT(distance, 1.95 / std::sqrt(double(Draws)));
    EXPECT_NEAR(below1, 0.01, 4 * std::sqrt(0.01 * 0.99 / Draws));
    EXPECT_NEAR(below5, 0.05, 4 * std::sqrt(0.05 * 0.95 / Draws));
  }
}

TEST(JudgeEquipartition, TemperaturesPerComponentAndSpeciesInUnitsOfTheReferenceMass) {
  // Species A (m = 1): S_x = 10, S_y = 30 over 10 dof each; species B
  // (m = 4, sums of m v^2): S_x = 40, S_y = 40 over 20 dof each.
  const std::vector<SpeciesSums> species = {
      {"A", 1, 11, {{10, 10}, {30, 10}}},
      {"B", 4, 21, {{40, 20}, {40, 20}}},
  };
  const Equipartition e = JudgeEquipartition(species);
  ASSERT_EQ(e.ComponentTemperature.size(), 2u);
  EXPECT_NEAR(e.ComponentTemperature[0], 50.0 / 30, 1e-15);
  EXPECT_NEAR(e.ComponentTemperature[1], 70.0 / 30, 1e-15);
  ASSERT_EQ(e.SpeciesTemperature.size(), 2u);
  EXPECT_NEAR(e.SpeciesTemperature[0], 2.0, 1e-15);
  EXPECT_NEAR(e.SpeciesTemperature[1], 2.0, 1e-15);
  ASSERT_TRUE(e.Components && e.Species && e.P);
  EXPECT_NEAR(*e.P, std::min(1.0, 2 * std::min(e.Components->P, e.Species->P)), 1e-15);
  // In units of m0 = 4 each temperature is a quarter.
  EXPECT_NEAR(JudgeEquipartition(species, 4).SpeciesTemperature[0], 0.5, 1e-15);
}

TEST(JudgeEquipartition, SpeciesWithoutAMassStayOutWhereOthersHaveOne) {
  const Equipartition e = JudgeEquipartition({{"A", 1, 11, {{10, 10}, {10, 10}}}, {"B", 0, 11, {{90, 10}, {10, 10}}}});
  EXPECT_TRUE(std::isnan(e.SpeciesTemperature[1]));
  EXPECT_FALSE(e.Species.has_value());
  ASSERT_TRUE(e.Components.has_value());
  EXPECT_NEAR(e.Components->P, 1.0, 1e-12);  // A's components alone: equal
}

}  // namespace
