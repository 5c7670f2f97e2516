#include "plot/draw.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "device/framebuffer.h"
#include "device/graph.h"
#include "plot/axis.h"
#include "plot/frame.h"
#include "plot/settings.h"
#include "runtime/float48.h"
#include "runtime/runerror.h"

namespace {
using Screen = std::vector<std::uint8_t>;

Screen Snapshot() {
  const FrameView f = CurrentFrame();
  return Screen(f.Pixels, f.Pixels + f.Width * f.Height);
}
std::uint8_t At(const Screen& s, int x, int y) { return s[y * 640 + x]; }
int Count(const Screen& s, std::uint8_t color) {
  int n = 0;
  for (std::uint8_t c : s) n += c == color;
  return n;
}

struct Point {
  Extended x, y;
};

// A series in the default layout: two Float48 fields per record.
std::vector<Float48> Series(const std::vector<Point>& points) {
  std::vector<Float48> s;
  for (const Point& p : points) {
    s.push_back(ToFloat48(p.x));
    s.push_back(ToFloat48(p.y));
  }
  return s;
}

// The plot viewport, inside the frame, starts at screen (57, 17).
constexpr int X0 = 57, Y0 = 17;

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGraphDevice();
    ResetPlotState();
    PlotInit();
    std::int16_t driver = Detect, mode = 0;
    InitGraph(driver, mode, "");
    ASSERT_EQ(driver, VGA);
  }
  void TearDown() override { CloseGraph(); }

  // A window of 386 x 398 pixels makes the plot 320 pixels wide and high,
  // so that axes of 0 .. 20 have 16 pixels a unit, exactly.
  void SixteenPixelsAUnit() {
    SetPlotWindow(ToFloat48(0), ToFloat48(0), ToFloat48(386.0L / 639), ToFloat48(398.0L / 479));
    ScaleXAxis(0, 20);
    ScaleYAxis(0, 20);
  }
};

TEST_F(Drawing, WorldToPixelRoundsTiesToEven) {
  SixteenPixelsAUnit();
  PlotBars(nullptr, 0, 0);  // both axes fixed: nothing is read
  ASSERT_EQ(XScale(), 16);
  ASSERT_EQ(YScale(), 16);
  ASSERT_EQ(PlotBottom() - PlotTop(), 322);
  struct Row {
    Extended x, y;
    std::int32_t px, py;
  };
  const Row rows[] = {
      {0, 0, 0, 322},                 // the axis base: one row below the frame
      {2.5L / 16, 0, 2, 322},         {3.5L / 16, 0, 4, 322},
      {-2.5L / 16, 0, -2, 322},       {1.5L / 16, 0, 2, 322},
      {0.5L / 16, 0, 0, 322},         {20, 20, 320, 2},
      {0, 2.5L / 16, 0, 320},         {0, -3.5L / 16, 0, 326},
      {-100, 3000, -1600, 322 - 48000},
  };
  for (const Row& row : rows) {
    std::int32_t px = -99, py = -99;
    WorldToPixel(row.x, row.y, px, py);
    EXPECT_EQ(px, row.px) << static_cast<double>(row.x * 16);
    EXPECT_EQ(py, row.py) << static_cast<double>(row.y * 16);
  }
}

using DrawingDeathTest = Drawing;

TEST_F(DrawingDeathTest, NaNOrHugeProductStopsWith207) {
  SixteenPixelsAUnit();
  PlotBars(nullptr, 0, 0);
  const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
  std::int32_t px, py;
  for (const Point p : {Point{nan, 1}, Point{1, nan}, Point{1e9L, 1}, Point{1, -1e9L}}) {
    EXPECT_EXIT(
        {
          InitRunTime();
          InitFloatingPoint();
          WorldToPixel(p.x, p.y, px, py);
        },
        ::testing::ExitedWithCode(207), "Runtime error 207 at .*\\.");
  }
}

// Records (1, 2), (3, 5), (4, 1), (6, 0) at 16 pixels a unit: x at columns
// 73, 105, 121, 153; tops at rows 307, 259, 323; the base row 339 lies
// below the viewport, whose last row is 337.
const std::vector<Point> Steps = {{1, 2}, {3, 5}, {4, 1}, {6, 0}};

TEST_F(Drawing, LineModeDrawsOneVerticalLinePerRecordButTheLast) {
  SixteenPixelsAUnit();
  const std::vector<Float48> series = Series(Steps);
  SetColor(12);
  PlotBars(series.data(), 0, 3);
  EXPECT_EQ(GetColor(), 12) << "the caller's colour comes back";
  const Screen s = Snapshot();
  struct Line {
    int column, top;
  };
  const Line lines[] = {{73, 307}, {105, 259}, {121, 323}};
  for (const Line& l : lines) {
    for (int y = l.top; y <= 337; ++y) EXPECT_EQ(At(s, l.column, y), 7) << l.column << ", " << y;
    EXPECT_EQ(At(s, l.column, l.top - 1), 0) << l.column;
    EXPECT_EQ(At(s, l.column, 338), 14) << "the frame's bottom line is not drawn over";
  }
  EXPECT_EQ(Count(s, 7), (337 - 307 + 1) + (337 - 259 + 1) + (337 - 323 + 1))
      << "nothing else in colour 7, no line for the last record";
  EXPECT_EQ(Count(s, 4), 0) << "no bar filled in line mode";
}

TEST_F(Drawing, BarModeDrawsFilledOutlinedBarsSharingTheirEdges) {
  SixteenPixelsAUnit();
  SetBarsAsLinesForTest(false);
  const std::vector<Float48> series = Series(Steps);
  PlotBars(series.data(), 0, 3);
  const Screen s = Snapshot();
  struct Bar {
    int left, top, right;
  };
  const Bar bars[] = {{73, 307, 105}, {105, 259, 121}, {121, 323, 153}};
  for (const Bar& b : bars) {
    SCOPED_TRACE(::testing::Message() << "bar from column " << b.left);
    for (int x = b.left; x <= b.right; ++x) EXPECT_EQ(At(s, x, b.top), 7) << "top edge " << x;
    for (int y = b.top; y <= 337; ++y) {
      EXPECT_EQ(At(s, b.left, y), 7) << "left edge " << y;
      EXPECT_EQ(At(s, b.right, y), 7) << "right edge " << y;
    }
    int filled = 0;
    for (int x = b.left + 1; x < b.right; ++x)
      for (int y = b.top + 1; y <= 337; ++y) {
        const std::uint8_t c = At(s, x, y);
        EXPECT_TRUE(c == 4 || c == 0) << x << ", " << y << " is " << int(c);
        filled += c == 4;
      }
    EXPECT_GT(filled, 0) << "slash fill in colour 4";
    EXPECT_EQ(At(s, b.left + 2, 338), 14) << "the base is clipped above the frame line";
  }
  for (int x = 154; x <= 377; ++x)
    for (int y = 17; y <= 337; ++y) ASSERT_EQ(At(s, x, y), 0) << x << ", " << y;
  EXPECT_EQ(At(s, 90, 306), 0);
}

TEST_F(Drawing, NoBarWhenLastIsNotAboveFirst) {
  const std::vector<Float48> series = Series(Steps);
  for (std::uint16_t first : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << "first = last = " << first);
    ResetPlotState();
    PlotInit();
    PlotBars(series.data(), first, first);
    EXPECT_TRUE(XRangeFixed()) << "the scans still run";
    EXPECT_TRUE(YRangeFixed());
    const Screen s = Snapshot();
    EXPECT_EQ(At(s, PlotLeft(), 100), 14) << "the frame is drawn";
    EXPECT_EQ(Count(s, 7), 0);
  }
  PlotBars(series.data(), 3, 1);
  EXPECT_EQ(Count(Snapshot(), 7), 0);
}

TEST_F(Drawing, SecondPlotKeepsTheFirstRanges) {
  const std::vector<Float48> first = Series(Steps);
  PlotBars(first.data(), 0, 3);
  // Scaled from the x values 1 .. 6 and the y values 0 .. 5 of records 0 to 3.
  EXPECT_LE(XMin(), 1);
  EXPECT_GT(XMin(), 0.5L);
  EXPECT_GE(XMin() + XRange(), 6);
  EXPECT_LT(XMin() + XRange(), 7);
  EXPECT_LE(YMin(), 0);
  EXPECT_GE(YMin() + YRange(), 5);
  const Extended xMin = XMin(), xRange = XRange(), yRange = YRange(), yMin = YMin();
  const std::vector<Float48> second = Series({{-50, 900}, {10, -40}, {70, 3}});
  PlotBars(second.data(), 0, 2);
  EXPECT_EQ(XMin(), xMin);
  EXPECT_EQ(XRange(), xRange);
  EXPECT_EQ(YMin(), yMin);
  EXPECT_EQ(YRange(), yRange);
}

TEST_F(Drawing, SegmentIsClippedAtThePlotEdge) {
  SixteenPixelsAUnit();
  PlotBars(nullptr, 0, 0);
  SetColor(12);
  DrawSegment(2, 10, 2, 30);  // from row 179 up past the top of the plot
  EXPECT_EQ(GetColor(), 12);
  const Screen s = Snapshot();
  for (int y = Y0; y <= 179; ++y) EXPECT_EQ(At(s, X0 + 32, y), 12) << y;
  EXPECT_EQ(At(s, X0 + 32, 180), 0);
  EXPECT_EQ(At(s, X0 + 32, 16), 14) << "the frame line stays";
  EXPECT_EQ(Count(s, 12), 179 - Y0 + 1);

  // The viewport is the whole screen again.
  Line(0, 479, 0, 479);
  EXPECT_EQ(At(Snapshot(), 0, 479), 12);
}

TEST_F(Drawing, FarPointsDoNotWrapAround16Bits) {
  SixteenPixelsAUnit();
  PlotBars(nullptr, 0, 0);
  SetColor(12);
  // 64000 pixels to the right: as a 16-bit value that would be -1536.
  DrawSegment(0, 10, 4000, 10);
  Screen s = Snapshot();
  for (int x = X0; x <= 377; ++x) EXPECT_EQ(At(s, x, 179), 12) << x;
  // A diagonal to a far corner keeps its slope of one row per column.
  SetGraphMode(GetGraphMode());
  PlotBars(nullptr, 0, 0);
  SetColor(12);
  DrawSegment(0, 0, 4000, 4000);
  s = Snapshot();
  for (int k = 2; k <= 320; ++k) EXPECT_EQ(At(s, X0 + k, 339 - k), 12) << k;
  EXPECT_EQ(Count(s, 12), 319);

  // A line up to y = 2100 ends 33278 rows above the base: kept at the
  // 16-bit limit it still runs up through the whole plot.
  SetGraphMode(GetGraphMode());
  const std::vector<Float48> tall = Series({{1, 2100}, {3, 0}});
  PlotBars(tall.data(), 0, 1);
  s = Snapshot();
  for (int y = Y0; y <= 337; ++y) EXPECT_EQ(At(s, 73, y), 7) << y;
}
}  // namespace
