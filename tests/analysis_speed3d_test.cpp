// The 3D speeds' test: the gamma law it measures against, the distance on a
// case worked by hand, and its p-value over many exact Maxwell gases drawn
// here (not by the table's program, nor with its seeds).
#include "analysis/speed3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

TEST(GammaThreeHalves, AgreesWithTheRegularisedIncompleteGamma) {
  // Both sides of the series' limit at 1e-4, and the far tail.
  for (double t : {1e-9, 1e-6, 9.9e-5, 1e-4, 1.01e-4, 0.01, 0.5, 1.0, 1.5, 4.0, 20.0, 60.0}) {
    const double want = boost::math::gamma_p(1.5, t);
    EXPECT_NEAR(GammaThreeHalves(t), want, 1e-15 + 1e-12 * want) << "t " << t;
  }
  EXPECT_EQ(GammaThreeHalves(0), 0);
}

TEST(Speed3dDistance, ThreeEnergiesByHand) {
  // theta = mean / 1.5 = 11/9; P(3/2, e / theta) = 0.15489, 0.34883, 0.91211;
  // the largest gap is 2/3 - 0.34883 below the second step's top.
  const double energies[] = {0.5, 1, 4};
  EXPECT_NEAR(static_cast<double>(Speed3dDistance(energies, 3)), 0.31783966933279983, 1e-13);
  // Equal energies: the step of all of them at once.
  const double equal[] = {2, 2, 2, 2};
  const double f = boost::math::gamma_p(1.5, 1.5);
  EXPECT_NEAR(static_cast<double>(Speed3dDistance(equal, 4)), std::max(f, 1 - f), 1e-13);
}

TEST(TestSpeeds3d, NoTestBelowTwentyEnergiesOrAtRest) {
  std::vector<double> energies(19, 1.0);
  EXPECT_FALSE(TestSpeeds3d(energies.data(), energies.size()));
  energies.assign(20, 0.0);
  EXPECT_FALSE(TestSpeeds3d(energies.data(), energies.size()));
  energies[7] = 1;
  EXPECT_TRUE(TestSpeeds3d(energies.data(), energies.size()));
}

// The energies of n atoms of an exact 3D Maxwell gas at temperature kT/m.
void MaxwellEnergies(std::mt19937_64& random, double temperature, std::vector<double>& energies) {
  std::normal_distribution<double> normal(0.0, std::sqrt(temperature));
  for (double& e : energies) {
    const double x = normal(random), y = normal(random), z = normal(random);
    e = (x * x + y * y + z * z) / 2;
  }
}

struct UniformityCase {
  std::size_t Atoms;
  int Gases;
  double Distance;     // the 1 % limit of the p-values' KS distance from uniform
  int LeastBelow, MostBelow;  // of the p-values below 0.01: 1 % of Gases, about 3 sigma either side
};

class Speed3dUniformity : public ::testing::TestWithParam<UniformityCase> {};

TEST_P(Speed3dUniformity, PValuesOfMaxwellGasesAreUniform) {
  const UniformityCase c = GetParam();
  std::mt19937_64 random(0x243f6a8885a308d3ULL + c.Atoms);
  std::vector<double> energies(c.Atoms);
  std::vector<double> p;
  for (int g = 0; g < c.Gases; ++g) {
    // A temperature of its own each: the scale is fitted, so it may not matter.
    MaxwellEnergies(random, std::ldexp(1.0, g % 21 - 10), energies);
    const auto test = TestSpeeds3d(energies.data(), energies.size());
    ASSERT_TRUE(test);
    p.push_back(static_cast<double>(test->P));
  }
  std::sort(p.begin(), p.end());
  double distance = 0;
  for (std::size_t i = 0; i < p.size(); ++i)
    distance = std::max({distance, (i + 1.0) / p.size() - p[i], p[i] - static_cast<double>(i) / p.size()});
  const auto below = std::lower_bound(p.begin(), p.end(), 0.01) - p.begin();
  std::printf("%zu atoms, %d gases: p-values %.4f from uniform, %td below 0.01\n", c.Atoms, c.Gases, distance, below);
  EXPECT_LT(distance, c.Distance) << c.Atoms << " atoms";
  EXPECT_GE(below, c.LeastBelow) << c.Atoms << " atoms";
  EXPECT_LE(below, c.MostBelow) << c.Atoms << " atoms";
}

// 20: the table's first row; 45 and 3000: between rows; 30000: beyond its last.
INSTANTIATE_TEST_SUITE_P(Sizes, Speed3dUniformity,
                         ::testing::Values(UniformityCase{100, 5000, 0.023, 29, 71},
                                           UniformityCase{2000, 5000, 0.023, 29, 71},
                                           UniformityCase{20, 5000, 0.023, 29, 71},
                                           UniformityCase{45, 5000, 0.023, 29, 71},
                                           UniformityCase{3000, 2000, 0.037, 6, 34},
                                           UniformityCase{30000, 1000, 0.052, 1, 20}));

TEST(TestSpeeds3d, FailsWhereTheSpeedsAreNotOfThreeComponents) {
  // One speed for every atom (a shell), and the energies of a 2D gas
  // (exponential): the second has the right mean, the wrong shape.
  std::mt19937_64 random(7);
  std::exponential_distribution<double> exponential(1.0);
  std::vector<double> shell(500, 1.5), plane(2000);
  for (double& e : plane) e = exponential(random);
  const auto a = TestSpeeds3d(shell.data(), shell.size());
  const auto b = TestSpeeds3d(plane.data(), plane.size());
  ASSERT_TRUE(a && b);
  EXPECT_LT(a->P, 1e-10);
  EXPECT_LT(b->P, 1e-6);
}

}  // namespace
