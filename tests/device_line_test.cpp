/*
 * Draws single lines on a 12 x 10 test screen and compares the whole screen, printed as text with
 * one character a pixel, with golden pictures. The comparison takes in the background too, so a
 * stray pixel fails a test just as a missing one does. Each pass opens the screen first, then sets
 * viewport and colour, and draws last, because the device keeps these settings as shared state
 * that Line reads. The last test looks at the framebuffer itself, since it is about the stored
 * number and not the shape.
 */
#include <gtest/gtest.h>

#include <utility>

#include "tests/device_fixture.h"

using devicetest::OpenTiny;
using devicetest::Screen;

namespace {

// One line and the complete screen it must leave. Both end points belong to the line, and in the
// clipped cases they count from the viewport's corner and may lie outside it. Expected holds ten
// rows of twelve characters, each ended by a newline, the last one included.
struct LineCase {
  const char* Name;
  std::int16_t X1, Y1, X2, Y2;
  const char* Expected;
};

// From (5, 5) into each of the eight octants, in colour 3 on the 12 x 10 screen.
const LineCase Octants[] = {
    {"EastNorthEast", 5, 5, 11, 2,
     "............\n"
     "............\n"
     "...........3\n"
     ".........33.\n"
     ".......33...\n"
     ".....33.....\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"NorthNorthEast", 5, 5, 7, 0,
     ".......3....\n"
     ".......3....\n"
     "......3.....\n"
     "......3.....\n"
     ".....3......\n"
     ".....3......\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"NorthNorthWest", 5, 5, 4, 0,
     "....3.......\n"
     "....3.......\n"
     "....3.......\n"
     ".....3......\n"
     ".....3......\n"
     ".....3......\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"WestNorthWest", 5, 5, 0, 3,
     "............\n"
     "............\n"
     "............\n"
     "33..........\n"
     "..33........\n"
     "....33......\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"WestSouthWest", 5, 5, 0, 8,
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     ".....3......\n"
     "...33.......\n"
     ".33.........\n"
     "3...........\n"
     "............\n"},
    {"SouthSouthWest", 5, 5, 3, 9,
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     ".....3......\n"
     "....3.......\n"
     "....3.......\n"
     "...3........\n"
     "...3........\n"},
    {"SouthSouthEast", 5, 5, 6, 9,
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     ".....3......\n"
     ".....3......\n"
     ".....3......\n"
     "......3.....\n"
     "......3.....\n"},
    {"EastSouthEast", 5, 5, 11, 7,
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     ".....33.....\n"
     ".......333..\n"
     "..........33\n"
     "............\n"
     "............\n"},
    {"Point", 4, 6, 4, 6,
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "....3.......\n"
     "............\n"
     "............\n"
     "............\n"},
};

// Both directions share one golden picture, so rounding must not depend on which end comes first.
// From (5, 5) to (11, 2) the line falls exactly between rows 4 and 5 at column 6, and the picture
// wants row 5 either way. A stepper that broke such ties relative to its starting point would pass
// one direction and fail the other.
TEST(DeviceLine, DrawsEveryOctantWithBothEndPointsFromEitherEnd) {
  for (const LineCase& c : Octants)
    for (bool reversed : {false, true}) {
      // Names the case and direction in a failure message, which would otherwise show just two
      // pictures.
      SCOPED_TRACE(std::string(c.Name) + (reversed ? " reversed" : ""));
      // Opening the screen again for each pass matters: pixels left by the forward line would hide
      // gaps in the reversed one.
      OpenTiny();
      SetColor(3);
      if (reversed) Line(c.X2, c.Y2, c.X1, c.Y1);
      else Line(c.X1, c.Y1, c.X2, c.Y2);
      EXPECT_EQ(Screen(), c.Expected);
    }
}

// The viewport runs from (2, 2) to (8, 6); its origin pixel is marked in 1,
// the line is drawn in 5 in viewport coordinates.
const LineCase Clipped[] = {
    {"LeftEdge", -3, 1, 4, 3,
     "............\n"
     "............\n"
     "..1.........\n"
     "............\n"
     "..555.......\n"
     ".....55.....\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"RightEdge", 3, 0, 9, 2,
     "............\n"
     "............\n"
     "..1..55.....\n"
     ".......55...\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"TopEdge", 1, -2, 3, 3,
     "............\n"
     "............\n"
     "..1.5.......\n"
     "....5.......\n"
     ".....5......\n"
     ".....5......\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"BottomEdge", 4, 2, 6, 8,
     "............\n"
     "............\n"
     "..1.........\n"
     "............\n"
     "......5.....\n"
     "......5.....\n"
     ".......5....\n"
     "............\n"
     "............\n"
     "............\n"},
    {"VerticalThroughTopAndBottom", 2, -5, 2, 20,
     "............\n"
     "............\n"
     "..1.5.......\n"
     "....5.......\n"
     "....5.......\n"
     "....5.......\n"
     "....5.......\n"
     "............\n"
     "............\n"
     "............\n"},
    {"HorizontalThroughBothSides", -5, 3, 30, 3,
     "............\n"
     "............\n"
     "..1.........\n"
     "............\n"
     "............\n"
     "..5555555...\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"FarOutsideAbove", -30000, -1, 30000, -1,
     "............\n"
     "............\n"
     "..1.........\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"
     "............\n"},
    {"CornerToCornerFarBeyond", -20, -20, 30, 30,
     "............\n"
     "............\n"
     "..5.........\n"
     "...5........\n"
     "....5.......\n"
     ".....5......\n"
     "......5.....\n"
     "............\n"
     "............\n"
     "............\n"},
};

// A cut line must keep the pixels it has when whole. LeftEdge climbs 2 rows over 7 columns, so at
// x = 0, 1 and 2 it is at y = 1.86, 2.14 and 2.43, all rounding to 2, and at x = 3 it reaches
// 2.71, giving 3. With the viewport's corner added, that is row 4 for columns 2 to 4 and row 5 for
// columns 5 and 6. FarOutsideAbove spans 60000 columns, a difference that does not fit in 16 bits.
TEST(DeviceLine, ClipsAtEveryViewportEdge) {
  for (const LineCase& c : Clipped)
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (reversed ? " reversed" : ""));
      OpenTiny();
      // Both corners belong to the viewport, so it is 7 pixels wide and 5 high. Coordinates passed
      // to Line from here on are shifted by (2, 2).
      SetViewPort(2, 2, 8, 6, true);
      SetColor(1);
      // A line with equal ends draws one pixel. It shows where the viewport's origin lies even
      // when the tested line is wholly invisible; the long diagonal passes through it and paints
      // it over in 5.
      Line(0, 0, 0, 0);
      SetColor(5);
      if (reversed) Line(c.X2, c.Y2, c.X1, c.Y1);
      else Line(c.X1, c.Y1, c.X2, c.Y2);
      EXPECT_EQ(Screen(), c.Expected);
    }
}

// Switching clipping off leaves the coordinate shift in force: y = 5 lands on row 7, and x runs
// from -2 to 22 on the screen, of which columns 0 to 11 exist.
TEST(DeviceLine, WithoutClippingStopsOnlyAtTheScreenEdge) {
  OpenTiny();
  SetViewPort(2, 2, 8, 6, false);
  SetColor(7);
  Line(-4, 5, 20, 5);
  EXPECT_EQ(Screen(),
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "777777777777\n"
            "............\n"
            "............\n");
}

// The framebuffer must not reduce a colour to the mode's range. Keeping just two bits of 12 would
// store 0, the background. Turning a number into a visible colour is left to DisplayRGB.
TEST(DeviceLine, StoresTheColourNumberAsGiven) {
  OpenTiny(1);  // a 4-colour mode still keeps colour 12 in the framebuffer
  SetColor(12);
  Line(0, 0, 0, 0);
  EXPECT_EQ(CurrentFrame().Pixels[0], 12);
}

}  // namespace
