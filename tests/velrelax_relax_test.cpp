#include "velrelax/relax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

struct LineCase {
  std::vector<double> X, Y;
  std::optional<double> Slope, Error;
};

TEST(FitLine, SlopeAndStandardErrorOfTheLeastSquaresLine) {
  const LineCase cases[] = {
      // Residuals 0.1, 0.2, -0.7, 0.4: SSR 0.7, Sxx 5, error sqrt(0.7 / 2 / 5).
      {{0, 1, 2, 3}, {0, 1, 1, 3}, 0.9, std::sqrt(0.07)},
      // On a line: no error at all, however large the x.
      {{1e6, 1e6 + 1000, 1e6 + 3000}, {1.5, 1.25, 0.75}, -0.00025, 0.0},
      // Two points: a slope, no error.
      {{0, 2}, {1, 2}, 0.5, std::nullopt},
      // One x only: neither.
      {{5, 5, 5}, {1, 2, 3}, std::nullopt, std::nullopt},
      {{7}, {1}, std::nullopt, std::nullopt},
      {{}, {}, std::nullopt, std::nullopt},
  };
  for (const LineCase& c : cases) {
    std::optional<double> slope, error;
    FitLine(c.X, c.Y, slope, error);
    ASSERT_EQ(slope.has_value(), c.Slope.has_value()) << c.X.size() << " points";
    ASSERT_EQ(error.has_value(), c.Error.has_value()) << c.X.size() << " points";
    if (slope) {
      EXPECT_NEAR(*slope, *c.Slope, 1e-15 * std::fabs(*c.Slope));
    }
    if (error) {
      EXPECT_NEAR(*error, *c.Error, 1e-15);
    }
  }
}

FrameRow Row(std::uint64_t frame, bool passes, double temperature, std::string timestep) {
  FrameRow row;
  row.Frame = frame;
  row.Timestep = std::move(timestep);
  row.Fault = RecordsFault::None;
  row.Statistics.SampleCount = 1000;
  row.Statistics.Fit.Equilibrium = passes;
  row.Temperature = temperature;
  return row;
}

/// A row of a frame whose test gives p and whose temperature is given.
FrameRow PRow(std::uint64_t frame, double p, double temperature) {
  FrameRow row = Row(frame, p >= 0.01, temperature, std::to_string(100 * (frame - 1)));
  row.Statistics.Fit.KsP = p;
  return row;
}

/// rows of an equilibrium run: p uniform, the temperature about 1 with the
/// spread of 1000 atoms' (a standard deviation of 1/sqrt(1000)).
std::vector<FrameRow> EquilibriumRows(std::mt19937_64& random, std::size_t count) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(1.0, 1.0 / std::sqrt(1000.0));
  std::vector<FrameRow> rows;
  for (std::size_t i = 0; i < count; ++i) rows.push_back(PRow(i + 1, uniform(random), normal(random)));
  return rows;
}

struct SummaryCase {
  std::string Verdicts;  // one letter a frame: p passes, f fails beyond doubt, r at rest
  std::optional<std::size_t> From;
};

TEST(SummarizeRelaxation, ClearFailuresOnShortRuns) {
  const SummaryCase cases[] = {
      {"fpp", 1}, {"ppp", 0}, {"pf", std::nullopt}, {"fpfp", 3}, {"", std::nullopt},
      {"ffpp", 2}, {"prp", 2},  // a frame at rest has no verdict: it is not in equilibrium
  };
  for (const SummaryCase& c : cases) {
    std::vector<FrameRow> rows;
    for (std::size_t i = 0; i < c.Verdicts.size(); ++i) {
      rows.push_back(PRow(i + 1, c.Verdicts[i] == 'p' ? 0.5 : 1e-12, 1.0));
      if (c.Verdicts[i] == 'r') rows.back().Fault = RecordsFault::AtRest;
    }
    EXPECT_EQ(SummarizeRelaxation(rows).From, c.From) << c.Verdicts;
  }
}

TEST(SummarizeRelaxation, ChanceFailuresAndRealExcursions) {
  // 400 frames in equilibrium; what is changed in them, and the answer.
  const struct {
    const char* What;
    std::vector<std::pair<std::size_t, double>> P;            // row, its p-value
    std::vector<std::pair<std::size_t, double>> Temperature;  // row, its temperature
    std::optional<std::size_t> From;
  } cases[] = {
      {"as drawn", {}, {}, 0},
      {"three chance failures", {{120, 0.008}, {250, 0.009}, {390, 0.003}}, {}, 0},
      {"a late distribution far off", {{300, 1e-9}}, {}, 301},
      {"two late ones", {{200, 1e-12}, {310, 1e-10}}, {}, 311},
      {"a late frame much hotter", {}, {{300, 1.25}}, 301},
      {"a first frame much hotter", {}, {{0, 2.0}}, 1},
      {"the last frame far off", {{399, 1e-12}}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::mt19937_64 random(400);
    std::vector<FrameRow> rows = EquilibriumRows(random, 400);
    // No frame of the draw fails by much, whatever the seed does.
    for (FrameRow& row : rows) row.Statistics.Fit.KsP = std::max(row.Statistics.Fit.KsP, 0.02L);
    for (const auto& [i, p] : c.P) rows[i] = PRow(i + 1, p, *rows[i].Temperature);
    for (const auto& [i, t] : c.Temperature) rows[i].Temperature = t;
    const RelaxSummary summary = SummarizeRelaxation(rows);
    EXPECT_EQ(summary.From, c.From) << c.What;
    if (!summary.From) continue;
    EXPECT_NEAR(summary.ExpectedFailing, 0.01 * static_cast<double>(400 - *summary.From), 1e-12) << c.What;
    ASSERT_TRUE(summary.TemperatureMean && summary.TemperatureMeanError) << c.What;
    EXPECT_NEAR(*summary.TemperatureMean, 1.0, 4 * *summary.TemperatureMeanError) << c.What;
  }
}

TEST(SummarizeRelaxation, TheEndOfATransientInTheTemperature) {
  // Maxwellian frames (every test passes) cooling from 3 to 1 over the first
  // 60 frames of 600: the relaxed frames begin about where the temperature
  // is within its noise of the end, and the drift over them is nil.
  std::mt19937_64 random(60);
  std::vector<FrameRow> rows = EquilibriumRows(random, 600);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].Statistics.Fit.KsP = 0.5;
    rows[i].Statistics.Fit.Equilibrium = true;
    *rows[i].Temperature += 2 * std::exp(-static_cast<double>(i) / 10);
  }
  const RelaxSummary summary = SummarizeRelaxation(rows);
  ASSERT_TRUE(summary.From && summary.TemperatureFrom);
  EXPECT_GE(*summary.From, 25u);  // 2 e^{-i/10} is 0.03, one standard deviation, at 41
  EXPECT_LE(*summary.From, 70u);
  EXPECT_EQ(summary.Failing, 0u);
  ASSERT_TRUE(summary.Slope && summary.SlopeError);
  EXPECT_LT(std::fabs(*summary.Slope), 3 * *summary.SlopeError);
}

/// A frame of an exact Maxwell gas of kT/m = 1: atoms records of gaussian
/// components in 16.16 fixed point, judged as velrelax judges a frame.
FrameRow MaxwellRow(std::mt19937_64& random, std::uint64_t frame, std::size_t atoms) {
  std::normal_distribution<double> normal;
  std::vector<std::uint8_t> records(8 * atoms);
  for (std::size_t i = 0; i < 2 * atoms; ++i) {
    const auto word = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(normal(random) * 65536.0)));
    for (int b = 0; b < 4; ++b) records[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  FrameRow row;
  row.Frame = frame;
  row.Timestep = std::to_string(100 * frame);
  ComputeRow(records.data(), atoms, 639, 1.0, row);
  return row;
}

TEST(SummarizeRelaxation, FalseAlarmsOverLongRunsOfExactGases) {
  // Runs of 1000 independent frames of 100 atoms drawn from the Maxwell law:
  // the answer is the first frame, but for the 1 % family-wise level of the
  // tests (and the rarer moves of the start of the temperature series).
  std::mt19937_64 random(1799);
  const int runs = 150;
  int elsewhere = 0;
  double ratios = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<FrameRow> rows;
    for (std::uint64_t f = 1; f <= 1000; ++f) rows.push_back(MaxwellRow(random, f, 100));
    const RelaxSummary summary = SummarizeRelaxation(rows);
    ASSERT_TRUE(summary.From) << "run " << run;
    elsewhere += *summary.From != 0;
    ASSERT_TRUE(summary.TemperatureMean && summary.TemperatureMeanError && summary.Inefficiency);
    // 100 atoms of 2 components: kT/m0 of a frame has a spread of 0.1, so
    // the naive error is 0.1 / sqrt(n); g >= 1 makes it larger, never
    // smaller (but for the sample's own spread).
    const double naive = 0.1 / std::sqrt(1000.0 - static_cast<double>(*summary.From));
    EXPECT_GE(*summary.TemperatureMeanError, 0.9 * naive) << "run " << run;
    ratios += *summary.TemperatureMeanError / naive;
  }
  // On independent frames the estimate of g is 1.2 on average at 1000
  // samples (it errs high): the error is about 10 % above the naive one.
  EXPECT_GE(ratios / runs, 1.0);
  EXPECT_LE(ratios / runs, 1.2);
  // At a rate of 1 %, 1.5 expected; 6 or more has a chance of 0.0004.
  EXPECT_LE(elsewhere, 5);
}

TEST(TemperatureP, UniformOverExactGases) {
  // kT/m0 of a frame of n exact Maxwell atoms is chi-square of 2n degrees of
  // freedom over 2n: over runs of 1000 such frames the p-values fall below
  // each level at that level's rate, in the tail Holm's thresholds reach too.
  for (const int atoms : {20, 1000}) {
    std::mt19937_64 random(static_cast<std::uint64_t>(atoms));
    std::chi_squared_distribution<double> chi(2.0 * atoms);
    const double levels[] = {0.05, 0.01, 1e-3, 1e-4};
    long below[4] = {}, count = 0;
    for (int run = 0; run < 300; ++run) {
      std::vector<FrameRow> rows;
      for (std::uint64_t f = 1; f <= 1000; ++f) rows.push_back(Row(f, true, chi(random) / (2.0 * atoms), ""));
      for (const double p : TemperatureP(rows, 0)) {
        ++count;
        for (int l = 0; l < 4; ++l) below[l] += p < levels[l];
      }
    }
    for (int l = 0; l < 4; ++l) {
      const double expected = levels[l] * static_cast<double>(count);
      // Within 4 standard deviations of the binomial count, or a third of
      // it in the far tail (the normal law of the cube root is close, not
      // exact, there).
      const double slack = std::max(4 * std::sqrt(expected), expected / 3);
      EXPECT_NEAR(static_cast<double>(below[l]), expected, slack) << atoms << " atoms, below " << levels[l];
    }
  }
}

TEST(SummarizeRelaxation, DriftOverTheRelaxedFramesOnly) {
  // The failing start is far hotter; the relaxed frames cool by 0.001 a step.
  std::vector<FrameRow> rows = {PRow(1, 1e-12, 9.0), PRow(2, 0.5, 2.0), PRow(3, 0.5, 1.0), PRow(4, 0.5, 0.0)};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].Timestep = std::to_string(1000 * i);
  RelaxSummary summary = SummarizeRelaxation(rows);
  ASSERT_EQ(summary.From, 1u);
  ASSERT_TRUE(summary.Slope && summary.SlopeError);
  EXPECT_NEAR(*summary.Slope, -0.001, 1e-18);
  EXPECT_NEAR(*summary.SlopeError, 0.0, 1e-18);
  EXPECT_FALSE(summary.PerFrame);
  // A frame without a timestep: the slope is per frame.
  rows[2].Timestep.clear();
  summary = SummarizeRelaxation(rows);
  EXPECT_TRUE(summary.PerFrame);
  EXPECT_EQ(*summary.Slope, -1.0);
}

TEST(RowKelvin, OneGasInEveryUnitSystem) {
  // Argon whose kT/m0 is 1 m^2/s^2 in SI, the same speeds in each style's
  // units and its mass in each style's unit of mass: the one temperature.
  const double argon = 39.948, dalton = 1.66053906660e-27;
  const struct {
    const char* Style;
    double Mass, SpeedUnit;  // the style's unit of velocity in m/s
  } cases[] = {
      {"si", argon * dalton, 1},         {"real", argon, 1e5},      {"metal", argon, 100},
      {"gromacs", argon, 1000},          {"cgs", argon * dalton * 1e3, 0.01},
      {"micro", argon * dalton * 1e15, 1}, {"nano", argon * dalton * 1e21, 1},
  };
  FrameRow row = Row(1, true, 1.0, "0");
  KelvinSettings si;
  si.Units.emplace();
  ASSERT_TRUE(UnitStyleOf("si", *si.Units));
  si.Mass = argon * dalton;
  const double want = *RowKelvin(row, si);
  EXPECT_NEAR(want, argon * dalton / 1.380649e-23, 1e-9 * want);  // m <v^2>/2 per component over k_B
  for (const auto& c : cases) {
    KelvinSettings kelvin;
    kelvin.Units.emplace();
    ASSERT_TRUE(UnitStyleOf(c.Style, *kelvin.Units)) << c.Style;
    kelvin.Mass = c.Mass;
    row.Temperature = 1.0 / (c.SpeedUnit * c.SpeedUnit);
    const std::optional<double> k = RowKelvin(row, kelvin);
    ASSERT_TRUE(k) << c.Style;
    EXPECT_NEAR(*k, want, 1e-12 * want) << c.Style;
    // The engine's count: 2(N - 1) degrees of freedom of the 1000 atoms.
    kelvin.Dof = DegreesOfFreedom::Engine;
    EXPECT_NEAR(*RowKelvin(row, kelvin), want * 1000 / 999, 1e-12 * want) << c.Style;
  }
  KelvinSettings lj;
  lj.Units.emplace();
  ASSERT_TRUE(UnitStyleOf("lj", *lj.Units));
  lj.Mass = 1;
  EXPECT_FALSE(RowKelvin(row, lj));
  UnitStyle none;
  EXPECT_FALSE(UnitStyleOf("parsec", none));
  EXPECT_FALSE(UnitStyleOf("Metal", none));
  KelvinSettings noMass = si;
  noMass.Mass = 0;
  EXPECT_FALSE(RowKelvin(row, noMass));
}

TEST(CsvRow, EmptyFieldsWhereVelhistGivesNoNumber) {
  FrameRow row = Row(3, false, 0.0, "");
  row.Fault = RecordsFault::AtRest;
  EXPECT_EQ(CsvRow(row), "3,,,1000,0.0,,,,false,,,,,");
  row = Row(4, true, 1.5, "200");
  row.Statistics.Fit.KsDistance = 0.25L;
  row.Statistics.Fit.KsP = 0.5L;
  row.Statistics.Fit.ChiSquareDof = 0;  // no test: no p-value
  EXPECT_EQ(CsvRow(row), "4,200,,1000,1.5,0.25,0.5,,true,,,,,");
  // Two components read, equal within chance: their columns, z empty.
  row.Shares.ComponentTemperature = {1.25, 1.75};
  row.Shares.P = 0.25;
  EXPECT_EQ(CsvRow(row), "4,200,,1000,1.5,0.25,0.5,,true,1.25,1.75,,0.25,");
  // ks_p passes alone but not with equipartition's p beside it (Bonferroni: 2 min(p) < 1 %).
  row.Shares.P = 0.004;
  EXPECT_EQ(CsvRow(row), "4,200,,1000,1.5,0.25,0.5,,false,1.25,1.75,,0.004,");
  // Three components and the 3D speeds' test: three tests, 3 min(p) against 1 %.
  row.Shares.ComponentTemperature = {1.25, 1.75, 1.5};
  row.Shares.P = 0.25;
  row.Speed3dP = 0.004;
  EXPECT_EQ(CsvRow(row), "4,200,,1000,1.5,0.25,0.5,,true,1.25,1.75,1.5,0.25,0.004");
  row.Speed3dP = 0.003;
  EXPECT_EQ(CsvRow(row), "4,200,,1000,1.5,0.25,0.5,,false,1.25,1.75,1.5,0.25,0.003");
  // The 3D test without equipartition's: two tests.
  row.Shares = Equipartition();
  row.Speed3dP = 0.006;
  EXPECT_EQ(CsvRow(row), "4,200,,1000,1.5,0.25,0.5,,true,,,,,0.006");
}

TEST(SummarizeRelaxation, TheThreeDSpeedsJoinTheFamily) {
  // 400 frames in equilibrium, each with a 3D test; a 3D test far off
  // moves the start past its frame as a distribution test does.
  const struct {
    const char* What;
    std::vector<std::pair<std::size_t, double>> P;  // row, its speed3d_p
    std::optional<std::size_t> From;
  } cases[] = {
      {"as drawn", {}, 0},
      {"three chance failures", {{120, 0.008}, {250, 0.009}, {390, 0.003}}, 0},
      {"a late frame far off in 3D", {{300, 1e-9}}, 301},
      {"the last frame far off in 3D", {{399, 1e-12}}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::mt19937_64 random(401);
    std::uniform_real_distribution<double> uniform(0.02, 1.0);
    std::vector<FrameRow> rows = EquilibriumRows(random, 400);
    for (FrameRow& row : rows) {
      row.Statistics.Fit.KsP = std::max(row.Statistics.Fit.KsP, 0.02L);
      row.Speed3dP = uniform(random);
    }
    for (const auto& [i, p] : c.P) rows[i].Speed3dP = p;
    EXPECT_EQ(SummarizeRelaxation(rows).From, c.From) << c.What;
  }
}

TEST(SummarizeRelaxation, FalseAlarmsOverLongRunsWithTheThreeDSpeeds) {
  // Runs of 1000 independent frames of 100 atoms, each frame with a 3D
  // test whose p-value is uniform (as over exact 3D gases): the third
  // family keeps the false alarms at the 1 % of the run.
  std::mt19937_64 random(1800);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const int runs = 100;
  int elsewhere = 0, failing = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<FrameRow> rows;
    for (std::uint64_t f = 1; f <= 1000; ++f) {
      rows.push_back(MaxwellRow(random, f, 100));
      rows.back().Speed3dP = uniform(random);
    }
    const RelaxSummary summary = SummarizeRelaxation(rows);
    ASSERT_TRUE(summary.From) << "run " << run;
    elsewhere += *summary.From != 0;
    failing += static_cast<int>(summary.Failing);
  }
  // 1 expected; 6 or more has a chance of 0.0006.
  EXPECT_LE(elsewhere, 5);
  // Each frame's verdict over its two tests fails at most 1 % of the time
  // (Bonferroni: a little less, the tests being correlated or not): about
  // 1000 of the 100000 frames, 3 sigma 95.
  EXPECT_LE(failing, 1100);
  EXPECT_GE(failing, 800);
}

}  // namespace
