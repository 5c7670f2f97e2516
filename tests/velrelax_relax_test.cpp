#include "velrelax/relax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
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

struct SummaryCase {
  std::string Verdicts;  // one letter a frame: p passes, f fails, r at rest
  std::optional<std::size_t> From;
};

TEST(SummarizeRelaxation, FirstFrameFromWhichEveryLaterFramePasses) {
  const SummaryCase cases[] = {
      {"fpp", 1}, {"ppp", 0}, {"pf", std::nullopt}, {"fpfp", 3}, {"", std::nullopt},
      {"ffpp", 2}, {"prp", 2},  // a frame at rest has no verdict: it is not in equilibrium
  };
  for (const SummaryCase& c : cases) {
    std::vector<FrameRow> rows;
    for (std::size_t i = 0; i < c.Verdicts.size(); ++i) {
      rows.push_back(Row(i + 1, c.Verdicts[i] == 'p', 1.0, std::to_string(100 * i)));
      if (c.Verdicts[i] == 'r') rows.back().Fault = RecordsFault::AtRest;
    }
    EXPECT_EQ(SummarizeRelaxation(rows).From, c.From) << c.Verdicts;
  }
}

TEST(SummarizeRelaxation, DriftOverThePassingFramesOnly) {
  // The failing start is far hotter; the passing frames cool by 0.001 a step.
  std::vector<FrameRow> rows = {Row(1, false, 9.0, "0"), Row(2, true, 2.0, "1000"), Row(3, true, 1.0, "2000"),
                                Row(4, true, 0.0, "3000")};
  RelaxSummary summary = SummarizeRelaxation(rows);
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

TEST(CsvRow, EmptyFieldsWhereVelhistGivesNoNumber) {
  FrameRow row = Row(3, false, 0.0, "");
  row.Fault = RecordsFault::AtRest;
  EXPECT_EQ(CsvRow(row), "3,,,1000,0.0,,,,false");
  row = Row(4, true, 1.5, "200");
  row.Statistics.Fit.KsDistance = 0.25L;
  row.Statistics.Fit.KsP = 0.5L;
  row.Statistics.Fit.ChiSquareDof = 0;  // no test: no p-value
  EXPECT_EQ(CsvRow(row), "4,200,,1000,1.5,0.25,0.5,,true");
}

}  // namespace
