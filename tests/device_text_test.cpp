/*
 * Pins down the text output of the graphics device: where glyph pixels land, how texts are
 * measured and which texts the device remembers. Most tests open a tiny screen, set colour and
 * style, call OutTextXY and compare Screen() with a picture in which a dot is colour 0 and a digit
 * is the colour of that pixel. Colour, text style, viewport and the kept texts are device state
 * that lasts from call to call. So each test starts the device afresh through OpenTiny or
 * InitGraphDevice, and settings must be made before the drawing they are meant for.
 */
#include <gtest/gtest.h>

#include "tests/device_fixture.h"

using devicetest::OpenTiny;
using devicetest::Screen;

namespace {

// Uses an "F" and an "L": neither has a mirror or rotational symmetry.

TEST(DeviceText, HorizontalTextHasItsTopLeftCornerAtThePoint) {
  // Without an argument the screen is 12 columns by 10 rows; OpenTiny(1) gives 16 by 16.
  OpenTiny();
  SetColor(4);
  // The 8 x 8 cell covers columns 2 .. 9 and rows 1 .. 8. The last column and row of the F are
  // blank, so its ink ends at column 8 and row 7.
  OutTextXY(2, 1, "F");
  EXPECT_EQ(Screen(),
            "............\n"
            "..4444444...\n"
            "...44...4...\n"
            "...44.4.....\n"
            "...4444.....\n"
            "...44.4.....\n"
            "...44.......\n"
            "..4444......\n"
            "............\n"
            "............\n");
}

TEST(DeviceText, HorizontalCharactersFollowEachOtherEightColumnsApart) {
  OpenTiny(1);
  SetColor(3);
  // The F takes columns 0 .. 7 and the L columns 8 .. 15, so the two cells fill the width of the
  // screen exactly.
  OutTextXY(0, 2, "FL");
  EXPECT_EQ(Screen(),
            "................\n"
            "................\n"
            "3333333.3333....\n"
            ".33...3..33.....\n"
            ".33.3....33.....\n"
            ".3333....33.....\n"
            ".33.3....33...3.\n"
            ".33......33..33.\n"
            "3333....3333333.\n"
            "................\n"
            "................\n"
            "................\n"
            "................\n"
            "................\n"
            "................\n"
            "................\n");
}

TEST(DeviceText, VerticalTextReadsUpwardLeftOfThePointAndDownFromIt) {
  // Rows 1 .. 8 (y .. y + TextWidth - 1), columns 2 .. 9 (x - 8 .. x - 1).
  OpenTiny();
  SetColor(4);
  SetTextStyle(DefaultFont, VertDir, 1);
  // The glyph is turned a quarter to the left: its column c lands on row 8 - c and its row r on
  // column 2 + r. The foot of the L, glyph row 6, therefore stands upright in column 8, and the
  // blank glyph column 7 leaves row 1 empty.
  OutTextXY(10, 1, "L");
  EXPECT_EQ(Screen(),
            "............\n"
            "............\n"
            "......444...\n"
            ".......44...\n"
            "........4...\n"
            "..4.....4...\n"
            "..4444444...\n"
            "..4444444...\n"
            "..4.....4...\n"
            "............\n");
}

TEST(DeviceText, VerticalTextPutsItsFirstCharacterAtTheBottom) {
  OpenTiny(1);
  SetColor(3);
  SetTextStyle(DefaultFont, VertDir, 1);
  // Two characters need 16 rows, 0 .. 15. The F comes first and takes the lower half, rows 8 ..
  // 15, with the L above it in rows 0 .. 7; an order mixed up would swap the halves.
  OutTextXY(12, 0, "FL");
  EXPECT_EQ(Screen(),
            "................\n"
            "........333.....\n"
            ".........33.....\n"
            "..........3.....\n"
            "....3.....3.....\n"
            "....3333333.....\n"
            "....3333333.....\n"
            "....3.....3.....\n"
            "................\n"
            "....33..........\n"
            "....3...........\n"
            "....3.333.......\n"
            "....3..3..3.....\n"
            "....3333333.....\n"
            "....3333333.....\n"
            "....3.....3.....\n");
}

TEST(DeviceText, SizeTwoDoublesEveryPixel) {
  OpenTiny(1);
  SetColor(3);
  SetTextStyle(DefaultFont, HorizDir, 2);
  // At size 2 the cell is 16 x 16 and fills the screen; the blank last row of the glyph becomes
  // the two empty rows at the bottom.
  OutTextXY(0, 0, "F");
  EXPECT_EQ(Screen(),
            "33333333333333..\n"
            "33333333333333..\n"
            "..3333......33..\n"
            "..3333......33..\n"
            "..3333..33......\n"
            "..3333..33......\n"
            "..33333333......\n"
            "..33333333......\n"
            "..3333..33......\n"
            "..3333..33......\n"
            "..3333..........\n"
            "..3333..........\n"
            "33333333........\n"
            "33333333........\n"
            "................\n"
            "................\n");
}

TEST(DeviceText, IsPlacedInTheViewportAndClippedToIt) {
  OpenTiny();
  SetViewPort(4, 2, 9, 6, true);
  SetColor(4);
  // Relative to the viewport's corner (4, 2) the text starts at screen point (3, 1). The first row
  // and first column of the glyph fall outside and are cut, and so is glyph row 6, which would
  // land on row 7, below the viewport's last row 6.
  OutTextXY(-1, -1, "F");
  EXPECT_EQ(Screen(),
            "............\n"
            "............\n"
            "....44...4..\n"
            "....44.4....\n"
            "....4444....\n"
            "....44.4....\n"
            "....44......\n"
            "............\n"
            "............\n"
            "............\n");
}

TEST(DeviceText, BitmapFontMetricsInBothDirections) {
  struct Row {
    std::uint16_t Direction, Size;
    const char* Text;
    std::uint16_t Width, Height;
  };
  // Width is measured along the text and height across it, so direction changes neither. Width is
  // 8 * size * characters: "MMMMM" at size 2 gives 80. An empty text has no width but keeps its
  // height. Size 0 measures like size 1, and size 12 like size 10, hence 80 for one character.
  const Row rows[] = {
      {HorizDir, 1, "Velocity", 64, 8},  {VertDir, 1, "Velocity", 64, 8}, {HorizDir, 3, "H", 24, 24},
      {VertDir, 2, "MMMMM", 80, 16},     {HorizDir, 1, "", 0, 8},          {HorizDir, 0, "ab", 16, 8},
      {HorizDir, 12, "a", 80, 80},
  };
  OpenTiny();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Text << " size " << r.Size << " direction " << r.Direction);
    SetTextStyle(DefaultFont, r.Direction, r.Size);
    EXPECT_EQ(TextWidth(r.Text), r.Width);
    EXPECT_EQ(TextHeight(r.Text), r.Height);
  }
}

TEST(DeviceText, SettingsReportFontDirectionSizeAndLeftTopJustification) {
  OpenTiny();
  TextSettingsType t;
  GetTextSettings(t);
  EXPECT_EQ(t.Font, DefaultFont);
  EXPECT_EQ(t.Direction, HorizDir);
  EXPECT_EQ(t.CharSize, 1);
  EXPECT_EQ(t.Horiz, LeftText);
  EXPECT_EQ(t.Vert, TopText);
  // The first block checks the state of a freshly opened device, which the tests that set no style
  // rely on.
  SetTextStyle(DefaultFont, VertDir, 3);
  GetTextSettings(t);
  EXPECT_EQ(t.Direction, VertDir);
  EXPECT_EQ(t.CharSize, 3);
}

// Where the plot puts its vertical texts on a 640 x 480 screen: the y caption
// "Number of Particles" at (8, 141) and the first x tick label " 0.00" at
// (61, 425), its mark on column 57. The caption must stay left of the y tick
// labels (columns 10 and up) and be centred on the frame's rows 16 .. 419; the
// label must hang below the frame, centred on its mark.
TEST(DeviceText, VerticalTextFitsThePlotLayout) {
  struct Row {
    std::int16_t X, Y;
    const char* Text;
    int Left, Right, Top, Bottom;  // the box the text may use
  };
  // A vertical text at (x, y) takes columns x - 8 .. x - 1 and 8 rows a character. The caption's
  // 19 characters need 152 rows, 141 .. 292; the label's 5 need 40 rows, 425 .. 464.
  const Row rows[] = {
      {8, 141, "Number of Particles", 0, 7, 141, 292},
      {61, 425, " 0.00", 53, 60, 425, 464},
  };
  std::uint8_t image[64];
  const std::uint16_t drivers[] = {VGA};
  const ImageMode modes[] = {{VGA, 2, 640, 480, 16}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Text);
    // Each text gets a newly started device, because the scan below takes in every pixel that is
    // not 0: a caption left on the screen would widen the box measured for the label.
    InitGraphDevice();
    ASSERT_EQ(RegisterBGIdriver(image, WriteDriverImage(drivers, 1, modes, 1, image, sizeof image)), VGA);
    std::int16_t d = VGA, m = 2;
    InitGraph(d, m, "");
    SetTextStyle(DefaultFont, VertDir, 1);
    OutTextXY(r.X, r.Y, r.Text);
    FrameView f = CurrentFrame();
    // The start values lie beyond any pixel, so the first one found replaces all four. On a blank
    // screen they would pass the four box checks, and only the two extent checks after them would
    // fail.
    int minX = 9999, maxX = -1, minY = 9999, maxY = -1;
    for (int y = 0; y < f.Height; ++y)
      for (int x = 0; x < f.Width; ++x)
        if (f.Pixels[y * f.Width + x] != 0) {
          minX = std::min(minX, x), maxX = std::max(maxX, x);
          minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    EXPECT_GE(minX, r.Left);
    EXPECT_LE(maxX, r.Right);
    EXPECT_GE(minY, r.Top);
    EXPECT_LE(maxY, r.Bottom);
    EXPECT_GE(maxX - minX, 5);  // the glyphs' full height, not a sliver
    EXPECT_GE(maxY - minY, r.Bottom - r.Top - 12);  // less a blank and gaps
  }
}

// A made-up stroked font with one glyph, an "L" of three points (one stroke
// down, one to the right), cap top -4 and baseline 4.
const std::uint8_t* StrokedL(std::size_t& size) {
  // Static because the caller gets a pointer into it; each call writes the same bytes again.
  static std::uint8_t image[128];
  const ImageGlyph glyphs[] = {{0, 3, -3, 3}};
  const std::int8_t points[] = {-2, -4, -2, 4, 2, 4};
  size = WriteFontImage(TriplexFont, -4, 4, 6, 'L', glyphs, 1, points, 3, image, sizeof image);
  return image;
}

void SelectStrokedL(std::uint16_t direction) {
  std::size_t size = 0;
  const std::uint8_t* image = StrokedL(size);
  // The font must be registered before it is selected, or SetTextStyle falls back to the bitmap
  // font. A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(RegisterBGIfont(image, size), TriplexFont);
  SetTextStyle(TriplexFont, direction, 2);
  ASSERT_EQ(GraphResult(), grOk);
}

TEST(DeviceText, StrokedFontHorizontalFromTheCapLineDown) {
  OpenTiny();
  SelectStrokedL(HorizDir);
  SetColor(9);
  EXPECT_EQ(TextWidth("L"), 6);  // size 2: a pixel a font unit
  EXPECT_EQ(TextHeight("L"), 8);
  // The L starts at column 2 as if the x were not there. Its left side is -3 and its stem is at
  // -2, so the stem stands in column 3. The stroke from -4 to 4 includes both ends and covers nine
  // rows, 1 .. 9, one more than TextHeight reports.
  OutTextXY(2, 1, "xL");  // a character the font lacks takes no room
  EXPECT_EQ(Screen(),
            "............\n"
            "...9........\n"
            "...9........\n"
            "...9........\n"
            "...9........\n"
            "...9........\n"
            "...9........\n"
            "...9........\n"
            "...9........\n"
            "...99999....\n");
}

TEST(DeviceText, StrokedFontVerticalReadsUpwardRightOfThePoint) {
  OpenTiny(1);
  SelectStrokedL(VertDir);
  SetColor(9);
  EXPECT_EQ(TextWidth("LL"), 12);
  // Twelve rows, 0 .. 11, with the first L in the lower six. The cap line lies on column 1, the
  // point itself, and the baseline on column 9, whereas bitmap text lies to the left of its point.
  OutTextXY(1, 0, "LL");
  EXPECT_EQ(Screen(),
            ".........9......\n"
            ".........9......\n"
            ".........9......\n"
            ".........9......\n"
            ".999999999......\n"
            "................\n"
            ".........9......\n"
            ".........9......\n"
            ".........9......\n"
            ".........9......\n"
            ".999999999......\n"
            "................\n"
            "................\n"
            "................\n"
            "................\n"
            "................\n");
}

TEST(DeviceText, UnregisteredStrokedFontFallsBackToTheBitmapFont) {
  OpenTiny();
  SetTextStyle(GothicFont, VertDir, 2);
  EXPECT_EQ(GraphResult(), grFontNotFound);
  TextSettingsType t;
  GetTextSettings(t);
  EXPECT_EQ(t.Font, DefaultFont);
  EXPECT_EQ(t.Direction, VertDir);
  // Direction and size are taken over although the font was not found: 2 characters * 8 * size 2 =
  // 32.
  EXPECT_EQ(TextWidth("ab"), 32);
  SetTextStyle(7, HorizDir, 1);
  EXPECT_EQ(GraphResult(), grInvalidFontNum);
  GetTextSettings(t);
  // A font number that is refused leaves the earlier direction in force, although the call asked
  // for HorizDir.
  EXPECT_EQ(t.Direction, VertDir);
}

TEST(DrawnTexts, KeepsEachStringWithItsBoxDirectionAndColourUntilTheScreenIsCleared) {
  OpenTiny(1);  // 16 x 16
  SetViewPort(2, 1, 15, 15, true);
  SetColor(3);
  OutTextXY(1, 2, "FL");  // 3..18 across, clipped to the viewport at 15
  SetTextStyle(DefaultFont, VertDir, 1);
  SetColor(2);
  OutTextXY(9, 0, "L");  // glyph tops face left: columns 2..9 of the viewport
  OutTextXY(40, 0, "x");  // wholly outside the viewport: nothing drawn, nothing kept
  // X and Y are the text's point in screen coordinates, that is with the viewport's corner (2, 1)
  // added: (1, 2) becomes (3, 3). The box covers whole character cells, not just ink, and is cut
  // at the viewport.
  const struct {
    std::int16_t X, Y, Left, Top, Right, Bottom;
    std::uint16_t Direction;
    std::uint8_t Color;
    const char* Text;
  } expected[] = {
      {3, 3, 3, 3, 15, 10, HorizDir, 3, "FL"},
      {11, 1, 3, 1, 10, 8, VertDir, 2, "L"},
  };
  // Fatal on a mismatch, since the loops below index entries 0 and 1.
  ASSERT_EQ(DrawnTextCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const DrawnText& t = DrawnTexts()[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.Text);
    EXPECT_EQ(t.X, e.X);
    EXPECT_EQ(t.Y, e.Y);
    EXPECT_EQ(t.Left, e.Left);
    EXPECT_EQ(t.Top, e.Top);
    EXPECT_EQ(t.Right, e.Right);
    EXPECT_EQ(t.Bottom, e.Bottom);
    EXPECT_EQ(t.Direction, e.Direction);
    EXPECT_EQ(t.Color, e.Color);
    EXPECT_EQ(t.Text.View(), e.Text);
  }
  // Every glyph pixel lies in its text's box.
  const FrameView f = CurrentFrame();
  for (int y = 0; y < f.Height; ++y)
    for (int x = 0; x < f.Width; ++x) {
      const int c = f.Pixels[y * f.Width + x];
      if (c == 0) continue;
      // The two boxes overlap, so the colour decides which text a pixel belongs to: 3 is the "FL",
      // anything else the "L" drawn after it.
      const DrawnText& t = DrawnTexts()[c == 3 ? 0 : 1];
      EXPECT_TRUE(x >= t.Left && x <= t.Right && y >= t.Top && y <= t.Bottom) << x << "," << y;
    }
  SetGraphMode(1);
  EXPECT_EQ(DrawnTextCount(), 0);
  CloseGraph();
  EXPECT_EQ(DrawnTextCount(), 0);
}

TEST(DrawnTexts, BeyondTheirNumberTextsAreDrawnButNotKept) {
  OpenTiny(1);
  SetColor(1);
  // Identical texts at the same point are not merged; each takes an entry, which fills the list
  // exactly.
  for (int i = 0; i < MaxDrawnTexts; ++i) OutTextXY(0, 0, "x");
  SetColor(2);
  OutTextXY(0, 0, "L");
  EXPECT_EQ(DrawnTextCount(), MaxDrawnTexts);
  EXPECT_EQ(DrawnTexts()[MaxDrawnTexts - 1].Text.View(), "x");
  // Only the L was drawn in colour 2, so a single 2 on the screen proves that it was drawn, while
  // the last entry above shows that it displaced nothing.
  EXPECT_NE(Screen().find('2'), std::string::npos) << "the text beyond the kept ones is not drawn";
}

TEST(ColorRoles, AnnouncedRolesHoldUntilTheDeviceStartsAgain) {
  InitGraphDevice();
  SetColorRole(12, ColorRole::Line);
  SetColorRole(7, ColorRole::Area);
  SetColorRole(0, ColorRole::Line);  // the background stays the background
  // Colour 0 keeps its Background role although Line was announced for it, and colour 5, never
  // announced, is Unknown.
  const struct {
    std::uint8_t Color;
    ColorRole Role;
  } cases[] = {{12, ColorRole::Line}, {7, ColorRole::Area}, {0, ColorRole::Background}, {5, ColorRole::Unknown}};
  // The cast makes a failure print the colour as a number; a std::uint8_t would be printed as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(ColorRoleOf(c.Color), c.Role) << int(c.Color);
  InitGraphDevice();
  EXPECT_EQ(ColorRoleOf(12), ColorRole::Unknown);
}

}  // namespace
