#include "plot/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "device/framebuffer.h"
#include "device/graph.h"
#include "plot/axis.h"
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

// The pixels of one colour in a rectangle, as text: '#' for the colour.
std::string Mask(const Screen& s, std::uint8_t color, int x1, int y1, int x2, int y2) {
  std::string m;
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) m += At(s, x, y) == color ? '#' : '.';
    m += '\n';
  }
  return m;
}

struct Text {
  int x, y;
  std::uint16_t direction;
  std::string text;
};

// The device's own rendering of texts at the given places on a cleared
// screen, in one colour: what the frame must have drawn there.
Screen Reference(std::uint8_t color, const std::vector<Text>& texts) {
  SetGraphMode(GetGraphMode());
  SetColor(color);
  for (const Text& t : texts) {
    SetTextStyle(DefaultFont, t.direction, 1);
    OutTextXY(static_cast<std::int16_t>(t.x), static_cast<std::int16_t>(t.y), t.text);
  }
  return Snapshot();
}

constexpr Float48 F48(std::uint8_t exponent) { return {{exponent, 0, 0, 0, 0, 0}}; }
constexpr Float48 Zero48 = F48(0), Half48 = F48(0x80), One48 = F48(0x81);

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGraphDevice();
    ResetPlotState();
    PlotInit();
    std::int16_t driver = Detect, mode = 0;
    InitGraph(driver, mode, "");
    ASSERT_EQ(driver, VGA);
    ASSERT_EQ(GetMaxX(), 639);
    ASSERT_EQ(GetMaxY(), 479);
    SetXAxisName("Velocity");
    SetYAxisName("Number of Particles");
    // Units of 1 (exact powers of ten) and labels that fit their room.
    ScaleXAxis(0, 12.5L);  // 0 .. 13, 13 intervals
    ScaleYAxis(0, 16);     // 0 .. 16, 16 intervals
  }
  void TearDown() override { CloseGraph(); }
};

TEST_F(Frame, WorkedLayoutOnTheWholeScreen) {
  DrawFrame();
  EXPECT_EQ(WinLeft(), 0);
  EXPECT_EQ(WinRight(), 639);
  EXPECT_EQ(WinTop(), 0);
  EXPECT_EQ(WinBottom(), 479);
  EXPECT_EQ(PlotLeft(), 56);
  EXPECT_EQ(PlotRight(), 631);
  EXPECT_EQ(PlotTop(), 16);
  EXPECT_EQ(PlotBottom(), 419);
  EXPECT_EQ(PlotWidth(), 573);
  EXPECT_EQ(PlotHeight(), 401);
  EXPECT_EQ(XScale(), 573.0L / 13);
  EXPECT_EQ(YScale(), 25.0625L);

  const Screen s = Snapshot();
  for (int x = 56; x <= 631; ++x) {
    EXPECT_EQ(At(s, x, 16), 14) << "top line at x " << x;
    EXPECT_EQ(At(s, x, 419), 14) << "bottom line at x " << x;
  }
  for (int y = 16; y <= 419; ++y) {
    EXPECT_EQ(At(s, 56, y), 14) << "left line at y " << y;
    EXPECT_EQ(At(s, 631, y), 14) << "right line at y " << y;
  }
  for (int x = 57; x <= 630; ++x)
    for (int y = 17; y <= 418; ++y) ASSERT_EQ(At(s, x, y), 0) << "inside the frame at " << x << ", " << y;
  EXPECT_EQ(At(s, 632, 200), 0);
  EXPECT_EQ(At(s, 300, 15), 0);

  // The captions and the title are the only texts in colour 2.
  const Screen expected = Reference(2, {{311, 471, HorizDir, "Velocity"},
                                        {299, 0, HorizDir, "Graph"},
                                        {8, 141, VertDir, "Number of Particles"}});
  EXPECT_EQ(Mask(s, 2, 0, 0, 639, 479), Mask(expected, 2, 0, 0, 639, 479));
}

TEST_F(Frame, EveryTickMarkSitsOnItsPixel) {
  DrawFrame();
  const Screen s = Snapshot();
  // 14 x marks 4 pixels below the frame, the last on PlotRight - 1.
  std::vector<int> columns;
  for (int i = 0; i <= 13; ++i) columns.push_back(57 + static_cast<int>(std::lround(i * 573.0 / 13)));
  EXPECT_EQ(columns.back(), 630);
  for (int x = 50; x <= 639; ++x) {
    const bool mark = std::find(columns.begin(), columns.end(), x) != columns.end();
    for (int y = 420; y <= 423; ++y) EXPECT_EQ(At(s, x, y) == 14, mark) << x << ", " << y;
  }
  // 17 y marks 4 pixels left of the frame, 25.0625 rows apart, the last on
  // PlotTop + 1; the ninth lies 200.5 rows up, which rounds to even.
  std::vector<int> rows;
  for (int i = 0; i <= 16; ++i) rows.push_back(418 - static_cast<int>(std::nearbyint(i * 25.0625)));
  EXPECT_EQ(rows[8], 218);
  EXPECT_EQ(rows.back(), 17);
  for (int y = 10; y <= 424; ++y) {
    const bool mark = std::find(rows.begin(), rows.end(), y) != rows.end();
    for (int x = 52; x <= 55; ++x) EXPECT_EQ(At(s, x, y) == 14, mark) << x << ", " << y;
    if (mark) {
      EXPECT_NE(At(s, 51, y), 14) << "a mark is 4 pixels long, row " << y;
    }
  }
}

TEST_F(Frame, TickLabelsStandBesideTheirMarks) {
  DrawFrame();
  const Screen s = Snapshot();
  // First x label, vertical, at (61, 425); first y label at (10, 414).
  const Screen x0 = Reference(14, {{61, 425, VertDir, " 0.00"}});
  EXPECT_EQ(Mask(s, 14, 45, 424, 75, 470), Mask(x0, 14, 45, 424, 75, 470));
  const Screen y0 = Reference(14, {{10, 414, HorizDir, " 0.00"}});
  EXPECT_EQ(Mask(s, 14, 0, 405, 51, 425), Mask(y0, 14, 0, 405, 51, 425));
  // The last x label, 13.00, under the mark on PlotRight - 1.
  const Screen x13 = Reference(14, {{634, 425, VertDir, "13.00"}});
  EXPECT_EQ(Mask(s, 14, 620, 424, 639, 479), Mask(x13, 14, 620, 424, 639, 479));
}

TEST_F(Frame, WindowInAQuarterOfTheScreen) {
  SetPlotWindow(Half48, Zero48, One48, Half48);
  DrawFrame();
  EXPECT_EQ(WinLeft(), 320) << "319.5 rounds to even";
  EXPECT_EQ(WinRight(), 639);
  EXPECT_EQ(WinTop(), 0);
  EXPECT_EQ(WinBottom(), 240) << "239.5 rounds to even";
  EXPECT_EQ(PlotLeft(), 376);
  EXPECT_EQ(PlotRight(), 631);
  EXPECT_EQ(PlotTop(), 16);
  EXPECT_EQ(PlotBottom(), 180);
  const Screen s = Snapshot();
  EXPECT_EQ(At(s, 376, 100), 14);
  EXPECT_EQ(At(s, 500, 180), 14);
  EXPECT_EQ(At(s, 56, 100), 0) << "nothing of the whole-screen layout";
  const Screen expected = Reference(2, {{471, 232, HorizDir, "Velocity"},
                                        {459, 0, HorizDir, "Graph"},
                                        {328, 22, VertDir, "Number of Particles"}});
  EXPECT_EQ(Mask(s, 2, 0, 0, 639, 479), Mask(expected, 2, 0, 0, 639, 479));
}

TEST_F(Frame, LabelWidthsSizeTheMargins) {
  struct Row {
    std::uint16_t xWidth, yWidth;
    std::int16_t bottom, left;
  };
  // Bottom margin 8 + room + 12, left margin 8 + room + 8; the room is at
  // most 21 letters M.
  for (const Row row : {Row{0, 0, 459, 16}, Row{30, 30, 291, 184}, Row{21, 1, 291, 24},
                        Row{5, 5, 419, 56}}) {
    SCOPED_TRACE(::testing::Message() << "widths " << row.xWidth << ", " << row.yWidth);
    SetLabelFormatsForTest(row.xWidth, 2, row.yWidth, 2);
    DrawFrame();
    EXPECT_EQ(PlotBottom(), row.bottom);
    EXPECT_EQ(PlotLeft(), row.left);
    EXPECT_EQ(PlotHeight(), row.bottom - 16 - 2);
    EXPECT_EQ(At(Snapshot(), row.left, row.bottom - 1), 14);
  }
}

TEST_F(Frame, VerticalTextOnEntryTurnsCaptionAndTitle) {
  SetTextStyle(DefaultFont, VertDir, 1);
  SetColor(5);
  DrawFrame();
  TextSettingsType text;
  GetTextSettings(text);
  EXPECT_EQ(text.Direction, HorizDir);
  EXPECT_EQ(GetColor(), 5) << "the caller's colour comes back";
  EXPECT_EQ(PlotTop(), 16);
  EXPECT_EQ(PlotBottom(), 419);
  const Screen s = Snapshot();
  const Screen expected = Reference(2, {{311, 471, VertDir, "Velocity"},
                                        {299, 0, VertDir, "Graph"},
                                        {8, 141, VertDir, "Number of Particles"}});
  EXPECT_EQ(Mask(s, 2, 0, 0, 639, 479), Mask(expected, 2, 0, 0, 639, 479));
}

TEST_F(Frame, DegenerateAxesDrawThreeMarks) {
  ScaleXAxis(-4, -4);  // 0 down to -8: a negative scale runs the marks left to right
  ScaleYAxis(4, 4);    // 0, 4, 8
  DrawFrame();
  EXPECT_LT(XScale(), 0);
  const Screen s = Snapshot();
  int marks = 0;
  for (int x = 50; x <= 639; ++x) marks += At(s, x, 422) == 14;
  EXPECT_EQ(marks, 3);
  // The middle marks lie 286.5 columns and 200.5 rows from the first: ties to even.
  for (int x : {57, 343, 630}) EXPECT_EQ(At(s, x, 422), 14) << x;
  for (int y : {418, 218, 17}) EXPECT_EQ(At(s, 53, y), 14) << y;
}

TEST_F(Frame, EmptyCaptionStillDrawsTheFrame) {
  SetXAxisName("");
  DrawFrame();
  const Screen s = Snapshot();
  EXPECT_EQ(At(s, 300, 419), 14);
  for (int x = 0; x <= 639; ++x) EXPECT_NE(At(s, x, 475), 2) << x;
}

TEST_F(Frame, CaptionWiderThanThePlotStartsLeftByHalfTheExcess) {
  // 73 letters: 584 pixels over a rectangle 575 wide, an excess of 9, half
  // of it rounded down: the caption starts 5 columns left of PlotLeft.
  const std::string wide(73, 'W');
  SetXAxisName(ShortString(wide));
  DrawFrame();
  const Screen s = Snapshot();
  const Screen expected = Reference(2, {{51, 471, HorizDir, wide}});
  EXPECT_EQ(Mask(s, 2, 0, 440, 639, 479), Mask(expected, 2, 0, 440, 639, 479));
}

using FrameDeathTest = Frame;

TEST_F(FrameDeathTest, AxisNeverScaledStopsWithDivisionByZero) {
  ResetPlotState();
  PlotInit();
  ScaleYAxis(0, 16);
  EXPECT_EXIT(
      {
        InitRunTime();
        InitFloatingPoint();
        DrawFrame();
      },
      ::testing::ExitedWithCode(200), "Runtime error 200 at .*\\.");
}
}  // namespace
