/*
 * Checks the plot's global settings: their values after start-up, what the setters store, and what
 * a reset brings back. The fixture runs ResetPlotState and then PlotInit, because some defaults,
 * such as Ln10 and the right window edge, are zero until PlotInit has run. The last test calls the
 * reset alone to see that earlier state.
 */
#include "plot/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "plot/axis.h"
#include "plot/series.h"

namespace {
// Compares the stored bytes, not the numbers, so two encodings of zero that differ in their
// fraction bytes count as different.
bool Same(const Float48& a, const Float48& b) { return std::memcmp(a.Bytes, b.Bytes, 6) == 0; }
constexpr Float48 Zero48 = {{0, 0, 0, 0, 0, 0}};
constexpr Float48 One48 = {{0x81, 0, 0, 0, 0, 0}};

class PlotSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlotState();
    PlotInit();
  }
};

TEST_F(PlotSettings, DefaultsAfterStartUp) {
  EXPECT_EQ(TitleText().View(), "Graph");
  EXPECT_EQ(XAxisName().View(), "X Axis");
  EXPECT_EQ(YAxisName().View(), "Y Axis");
  EXPECT_EQ(BarFillColor(), 4);
  EXPECT_EQ(BarColor(), 7);
  EXPECT_EQ(FrameColor(), 14);
  EXPECT_EQ(TickLabelColor(), 14);
  EXPECT_EQ(CaptionColor(), 2);
  EXPECT_TRUE(BarsAsLines());
  EXPECT_EQ(XLabelWidth(), 5);
  EXPECT_EQ(XLabelDecimals(), 2);
  EXPECT_EQ(YLabelWidth(), 5);
  EXPECT_EQ(YLabelDecimals(), 2);
  EXPECT_FALSE(XRangeFixed());
  EXPECT_FALSE(YRangeFixed());
  EXPECT_TRUE(Same(WinLeftFraction(), Zero48));
  EXPECT_TRUE(Same(WinTopFraction(), Zero48));
  EXPECT_TRUE(Same(WinRightFraction(), One48));
  EXPECT_TRUE(Same(WinBottomFraction(), One48));
  EXPECT_EQ(FieldCount(), 2);
  EXPECT_EQ(Ln10(), logl(10.0L));
  // The line above compares with the library's own logarithm to the last bit; this one holds the
  // result to a written-out constant.
  EXPECT_NEAR(static_cast<double>(Ln10()), 2.302585092994046, 1e-15);
}

TEST_F(PlotSettings, CaptionsAreCopied) {
  ShortString name = "Velocity";
  SetXAxisName(name);
  name = "changed";
  EXPECT_EQ(XAxisName().View(), "Velocity");
  SetYAxisName("Number of Particles");
  EXPECT_EQ(YAxisName().View(), "Number of Particles");
  // An empty caption is stored as such and does not bring the default back.
  SetXAxisName("");
  EXPECT_TRUE(XAxisName().Empty());
  EXPECT_EQ(YAxisName().View(), "Number of Particles");
}

TEST_F(PlotSettings, WindowIsStoredUnchecked) {
  // The three values are -0.5, 1.5 * 2 = 3 and 2^-2 = 0.25, so two of the edges lie outside the
  // range 0 to 1.
  const Float48 minusHalf = {{0x80, 0, 0, 0, 0, 0x80}};
  const Float48 three = {{0x82, 0, 0, 0, 0, 0x40}};
  const Float48 quarter = {{0x7F, 0, 0, 0, 0, 0}};
  SetPlotWindow(three, minusHalf, quarter, One48);  // left edge right of the right one
  EXPECT_TRUE(Same(WinLeftFraction(), three));
  EXPECT_TRUE(Same(WinTopFraction(), minusHalf));
  EXPECT_TRUE(Same(WinRightFraction(), quarter));
  EXPECT_TRUE(Same(WinBottomFraction(), One48));
}

TEST_F(PlotSettings, ResetRestoresLoadTimeState) {
  SetXAxisName("a");
  SetLabelFormatsForTest(0, 1, 30, 3);
  SetBarsAsLinesForTest(false);
  ScaleXAxis(0, 10);
  SetXYTypes(FieldByte, FieldInt64);
  ResetPlotState();
  EXPECT_EQ(XAxisName().View(), "X Axis");
  EXPECT_EQ(XLabelWidth(), 5);
  EXPECT_EQ(YLabelWidth(), 5);
  EXPECT_TRUE(BarsAsLines());
  EXPECT_FALSE(XRangeFixed());
  EXPECT_EQ(XRange(), 0);
  // The count is already 2 before PlotInit, while the field types are still 0.
  EXPECT_EQ(FieldCount(), 2);
  EXPECT_EQ(FieldTypes()[1], 0);
  EXPECT_EQ(Ln10(), 0) << "PlotInit has not run yet";
  EXPECT_TRUE(Same(WinRightFraction(), Zero48));
}
}  // namespace
