#include "plot/axis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plot/settings.h"

namespace {
class ScaleAxis : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlotState();
    PlotInit();
  }
};

// Equal to the accuracy of extended arithmetic: powers of ten come from exp
// and log, so the last few bits may differ from the decimal value.
::testing::AssertionResult Close(const char* expr, const char*, Extended actual, Extended expected) {
  const Extended tolerance = 1e-16L * fabsl(expected);
  if (fabsl(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " is " << static_cast<double>(actual)
                                       << ", expected " << static_cast<double>(expected);
}

struct Row {
  Extended lo, hi;
  Extended min, step;
  std::int16_t ticks;
  Extended range;
};

const Row Rows[] = {
    {0, 1234.5L, 0, 100, 13, 1300},         // N = 12 raised to 13 because hi > 1200
    {1234.5L, 0, 0, 100, 13, 1300},         // ends given the other way round
    {0, 20, 0, 1, 20, 20},                  // N = 20 keeps the unit step
    {0, 21, 0, 2, 11, 22},                  // N = 21 raised to 22
    {0, 35, 0, 2, 18, 36},                  // N = 35 raised to 36
    {0, 41, 0, 5, 9, 45},                   // N = 41 raised to 45
    {0, 50, 0, 5, 10, 50},                  // hi on the last unit: no extra unit
    {3, 97, 3, 5, 19, 95},                  // marks at 3, 8, ... 98
    {-37, 182, -40, 20, 12, 240},           // marks at -40, -20, ... 200
    {-3, 12, -4, 1, 16, 16},                // negative lo on a unit gets a unit of room
    {0, 0.37L, 0, 0.1L, 4, 0.4L},           // span between 0.1 and 1: unit 0.1
    {0, 0.037L, 0, 0.002L, 19, 0.038L},     // step exponent lowered to -3
    {7, 7, 0, 7, 2, 14},                    // degenerate: marks at 0, 7, 14
    {0, 0, -0.5L, 0.5L, 2, 1},              // all zero: marks at -0.5, 0, 0.5
    {-4, -4, 0, -4, 2, -8},                 // degenerate negative: negative length
    {2.5L, 2.5L, 0, 2.5L, 2, 5},            // degenerate, fractional value
    {12, -3, -4, 1, 16, 16},                // negative lo given second
    {0, 123456, 0, 10000, 13, 130000},      // large span
    {0, 7.34e6L, 0, 5e5L, 15, 7.5e6L},      // N = 74 raised to 75
    {-947, -120, -950, 50, 17, 850},        // both ends negative
    {0.53L, 0.81L, 0.5L, 0.1L, 4, 0.4L},    // lower end rounded down to the unit 0.1
    {-0.47L, 0.43L, -0.5L, 0.1L, 10, 1.0L}, // negative lo between units of 0.1
};

TEST_F(ScaleAxis, TableOfIntervals) {
  for (const Row& row : Rows) {
    SCOPED_TRACE(::testing::Message() << "lo " << static_cast<double>(row.lo) << ", hi "
                                      << static_cast<double>(row.hi));
    for (int axis = 0; axis < 2; ++axis) {
      SCOPED_TRACE(axis == 0 ? "x axis" : "y axis");
      if (axis == 0)
        ScaleXAxis(row.lo, row.hi);
      else
        ScaleYAxis(row.lo, row.hi);
      const Extended& min = axis == 0 ? XMin() : YMin();
      const Extended& step = axis == 0 ? XStep() : YStep();
      const Extended& range = axis == 0 ? XRange() : YRange();
      const std::int16_t ticks = axis == 0 ? XTicks() : YTicks();
      EXPECT_PRED_FORMAT2(Close, min, row.min);
      EXPECT_PRED_FORMAT2(Close, step, row.step);
      EXPECT_PRED_FORMAT2(Close, range, row.range);
      EXPECT_EQ(ticks, row.ticks);
    }
  }
}

TEST_F(ScaleAxis, EachAxisKeepsItsOwnStateAndFlag) {
  EXPECT_FALSE(XRangeFixed());
  EXPECT_FALSE(YRangeFixed());
  ScaleXAxis(0, 1234.5L);
  EXPECT_TRUE(XRangeFixed());
  EXPECT_FALSE(YRangeFixed());
  EXPECT_EQ(YRange(), 0);
  ScaleYAxis(3, 97);
  EXPECT_TRUE(YRangeFixed());
  EXPECT_EQ(XTicks(), 13) << "scaling y leaves x alone";
  EXPECT_EQ(YTicks(), 19);
}

TEST_F(ScaleAxis, FlagStaysSetAcrossLaterCalls) {
  ScaleXAxis(0, 20);
  ScaleXAxis(5, 5);
  EXPECT_TRUE(XRangeFixed());
  EXPECT_EQ(XStep(), 5);
}

TEST_F(ScaleAxis, GuaranteesHoldOverManySpans) {
  // Outside the degenerate case: Min <= lo, Min + Range >= hi,
  // Range = Ticks * Step and the step is 1, 2 or 5 times a power of ten.
  // The lower ends lie on no multiple of a unit (where a truncation may go
  // either way by the last bit).
  for (Extended lo : {-73.2719L, -1.3791e-3L, 0.0L, 0.063719L, 17.1234567L, 45123.456789L}) {
    for (Extended width : {0.013L, 0.7L, 3.3L, 99.0L, 1234.0L, 8.8e5L}) {
      const Extended hi = lo + width;
      ScaleXAxis(lo, hi);
      SCOPED_TRACE(::testing::Message() << static_cast<double>(lo) << " .. " << static_cast<double>(hi));
      EXPECT_LE(XMin(), lo);
      EXPECT_GE(XMin() + XRange(), hi);
      EXPECT_PRED_FORMAT2(Close, XRange(), XTicks() * XStep());
      const Extended mantissa = XStep() / expl(floorl(log10l(XStep()) + 1e-9L) * logl(10.0L));
      const Extended nearest = roundl(mantissa);
      EXPECT_TRUE(nearest == 1 || nearest == 2 || nearest == 5) << static_cast<double>(XStep());
      EXPECT_NEAR(static_cast<double>(mantissa), static_cast<double>(nearest), 1e-12);
      EXPECT_GE(XTicks(), 1);
      EXPECT_LE(XTicks(), 20);
    }
  }
}
}  // namespace
