/*
 * Draws bars on the tiny 12 x 10 screen and compares every pixel with golden text. Each test opens
 * the device, sets fill style and outline colour, calls Bar3D and reads the frame back through
 * Screen. Interiors are drawn in 2 and outlines in 6, so a picture tells fill from outline. The
 * slash fill colours a pixel where (x + y) mod 8 is 6 or 7, which lets the expected stripes be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include "tests/device_fixture.h"

using devicetest::OpenTiny;
using devicetest::Screen;

namespace {

// Stripes of the slash pattern in 2 inside an outline in 6, on the 12 x 10
// screen; the pattern follows absolute screen coordinates.
const char* const SlashBar =
    "............\n"
    ".666666666..\n"
    ".6..22...6..\n"
    ".6.22....6..\n"
    ".622.....6..\n"
    ".62......6..\n"
    ".6......26..\n"
    ".666666666..\n"
    "............\n"
    "............\n";

TEST(DeviceBar, FillsAndOutlinesWithCornersInAnyOrder) {
  struct Corners {
    std::int16_t X1, Y1, X2, Y2;
  };
  // The same rectangle named from each of its four corners, so one golden picture serves them all.
  for (Corners c : {Corners{1, 1, 9, 7}, Corners{9, 1, 1, 7}, Corners{1, 7, 9, 1}, Corners{9, 7, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.X1 << "," << c.Y1 << " " << c.X2 << "," << c.Y2);
    OpenTiny();
    SetFillStyle(SlashFill, 2);
    SetColor(6);
    Bar3D(c.X1, c.Y1, c.X2, c.Y2, 0, false);
    EXPECT_EQ(Screen(), SlashBar);
  }
}

TEST(DeviceBar, PatternStaysOnTheScreenGridInsideAViewport) {
  OpenTiny();
  SetViewPort(1, 1, 11, 9, true);
  SetFillStyle(SlashFill, 2);
  SetColor(6);
  // With the viewport's corner at (1, 1) this is the rectangle of SlashBar again. A pattern
  // counted from that corner would put the stripes two columns further right.
  Bar3D(0, 0, 8, 6, 0, false);
  EXPECT_EQ(Screen(), SlashBar);
}

TEST(DeviceBar, SolidAndEmptyFills) {
  OpenTiny();
  SetFillStyle(SolidFill, 2);
  SetColor(6);
  Bar3D(1, 1, 9, 7, 0, false);
  EXPECT_EQ(Screen(),
            "............\n"
            ".666666666..\n"
            ".622222226..\n"
            ".622222226..\n"
            ".622222226..\n"
            ".622222226..\n"
            ".622222226..\n"
            ".666666666..\n"
            "............\n"
            "............\n");
  // An empty fill paints colour 0 over what was there.
  SetFillStyle(EmptyFill, 2);
  SetColor(1);
  // The interior is only column 4, rows 3 to 7. It turns to 0 even where the first bar's bottom
  // edge ran, although the style names colour 2.
  Bar3D(3, 2, 5, 8, 0, false);
  EXPECT_EQ(Screen(),
            "............\n"
            ".666666666..\n"
            ".621112226..\n"
            ".621.12226..\n"
            ".621.12226..\n"
            ".621.12226..\n"
            ".621.12226..\n"
            ".661.16666..\n"
            "...111......\n"
            "............\n");
}

TEST(DeviceBar, ClipsToTheViewport) {
  OpenTiny();
  SetViewPort(3, 2, 7, 5, true);
  SetFillStyle(SlashFill, 2);
  SetColor(6);
  // On the screen this is (1, 3) to (12, 9), so of the outline only the top edge crosses the
  // viewport. Row 5 stays blank because its stripes fall on columns 1, 2, 9 and 10, outside
  // columns 3 to 7.
  Bar3D(-2, 1, 9, 7, 0, false);
  EXPECT_EQ(Screen(),
            "............\n"
            "............\n"
            "............\n"
            "...66666....\n"
            "...2........\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n");
}

TEST(DeviceBar, OneRowHighIsItsOutline) {
  OpenTiny();
  SetFillStyle(SlashFill, 2);
  SetColor(6);
  Bar3D(9, 4, 1, 4, 0, false);
  EXPECT_EQ(Screen(),
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            ".666666666..\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n");
}

TEST(DeviceBar, DepthAddsTheRecedingSideAndTopTheTopFace) {
  OpenTiny();
  SetFillStyle(SolidFill, 2);
  SetColor(6);
  // Depth 4 moves the back edge 4 columns right and 3 rows up: the lower corner (6, 8) recedes to
  // (10, 5), the upper (6, 4) to (10, 1).
  Bar3D(1, 4, 6, 8, 4, false);
  EXPECT_EQ(Screen(),
            "............\n"
            "..........6.\n"
            "..........6.\n"
            "..........6.\n"
            ".666666...6.\n"
            ".622226...6.\n"
            ".622226..6..\n"
            ".62222666...\n"
            ".666666.....\n"
            "............\n");
  OpenTiny();
  SetFillStyle(SolidFill, 2);
  SetColor(6);
  // The corners are given in reverse, yet the depth still recedes to the upper right.
  Bar3D(6, 8, 1, 4, 4, true);
  EXPECT_EQ(Screen(),
            "............\n"
            ".....666666.\n"
            "....6....66.\n"
            "..66...66.6.\n"
            ".666666...6.\n"
            ".622226...6.\n"
            ".622226..6..\n"
            ".62222666...\n"
            ".666666.....\n"
            "............\n");
}

TEST(DeviceBar, UnknownFillPatternIsRefusedAndKeepsTheOldOne) {
  OpenTiny();
  SetFillStyle(SlashFill, 2);
  // The refused call must leave both pattern and colour alone: the bar below still has slashes,
  // and in 2 rather than 3.
  SetFillStyle(9, 3);
  EXPECT_EQ(GraphResult(), grError);
  SetColor(6);
  Bar3D(1, 1, 9, 7, 0, false);
  EXPECT_EQ(Screen(), SlashBar);
}

}  // namespace
