/*
 * Follows a graphics mode through its life: opening by driver and mode number, changing, closing,
 * and the errors reported on the way. The device is global state, so the tests that need a known
 * start call InitGraphDevice or OpenTiny first. GraphResult clears the error it returns, which
 * makes the order of the checks part of what is tested. The remaining tests cover the mode
 * listener, the mapping from colour numbers to RGB, and the program's exit when drawing comes
 * before InitGraph.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/device_fixture.h"

using devicetest::OpenTiny;
using devicetest::Screen;

namespace {

// The build writes every driver image as a file into images/.
const ShortString ImageDir = VELHIST_BUILD_DIR "/images";

// Width and Height are pixel counts, so the highest coordinates are one less. The table of refused
// modes uses just the first two fields and leaves the others 0.
struct ModeRow {
  std::int16_t Driver, Mode, Width, Height;
  std::uint16_t Colors;
};

// Mode numbers need not start at 0: the one mode of EGAMono is 3.
const ModeRow Modes[] = {
    {CGA, 0, 320, 200, 4},      {CGA, 1, 320, 200, 4},        {CGA, 2, 320, 200, 4},
    {CGA, 3, 320, 200, 4},      {CGA, 4, 640, 200, 2},        {MCGA, 0, 320, 200, 4},
    {MCGA, 1, 320, 200, 4},     {MCGA, 2, 320, 200, 4},       {MCGA, 3, 320, 200, 4},
    {MCGA, 4, 640, 200, 2},     {MCGA, 5, 640, 480, 2},       {EGA, 0, 640, 200, 16},
    {EGA, 1, 640, 350, 16},     {EGA64, 0, 640, 200, 16},     {EGA64, 1, 640, 350, 4},
    {EGAMono, 3, 640, 350, 2},  {IBM8514, 0, 640, 480, 256},  {IBM8514, 1, 1024, 768, 256},
    {HercMono, 0, 720, 348, 2}, {ATT400, 0, 320, 200, 4},     {ATT400, 1, 320, 200, 4},
    {ATT400, 2, 320, 200, 4},   {ATT400, 3, 320, 200, 4},     {ATT400, 4, 640, 200, 2},
    {ATT400, 5, 640, 400, 2},   {VGA, 0, 640, 200, 16},       {VGA, 1, 640, 350, 16},
    {VGA, 2, 640, 480, 16},
};

TEST(DeviceModes, EveryModeHasItsSizeAndColoursAndStartsInItsHighestColour) {
  for (const ModeRow& r : Modes) {
    SCOPED_TRACE(testing::Message() << "driver " << r.Driver << " mode " << r.Mode);
    InitGraphDevice();
    // InitGraph takes both numbers by reference and writes to them, so it gets copies and the
    // table row stays available for comparison.
    std::int16_t d = r.Driver, m = r.Mode;
    InitGraph(d, m, ImageDir);
    // Stops the test here on failure, because the code below reads through the frame's pixel
    // pointer, which is null when no mode is open.
    ASSERT_EQ(GraphResult(), grOk);
    EXPECT_EQ(d, r.Driver);
    EXPECT_EQ(GetGraphMode(), r.Mode);
    EXPECT_EQ(GetMaxX(), r.Width - 1);
    EXPECT_EQ(GetMaxY(), r.Height - 1);
    // The view is taken before drawing and read after it, so its pointer must refer to the live
    // framebuffer and not to a snapshot.
    FrameView f = CurrentFrame();
    EXPECT_EQ(f.Width, r.Width);
    EXPECT_EQ(f.Height, r.Height);
    EXPECT_EQ(f.Colors, r.Colors);
    EXPECT_EQ(GetColor(), r.Colors - 1);
    // The whole screen is the viewport: the far corner can be drawn.
    Line(r.Width - 1, r.Height - 1, r.Width - 1, r.Height - 1);
    // The far corner is the last element, index Width * Height - 1. For 1024 x 768 that is 786431,
    // which works because the 16-bit fields are promoted to int before multiplying. No colour was
    // set, so the pixel also proves the starting colour is used for drawing.
    EXPECT_EQ(f.Pixels[r.Width * r.Height - 1], r.Colors - 1);
  }
}

// Tries the number just past the end of most drivers' ranges, 0 for EGAMono, whose mode is 3, and
// a negative one. The image folder is the real one, so a missing file cannot be the cause of the
// refusal.
TEST(DeviceModes, ModesOutsideADriversTableAreRefused) {
  const ModeRow beyond[] = {{CGA, 5, 0, 0, 0},     {MCGA, 6, 0, 0, 0},    {EGA, 2, 0, 0, 0},
                            {EGA64, 2, 0, 0, 0},   {EGAMono, 0, 0, 0, 0}, {IBM8514, 2, 0, 0, 0},
                            {HercMono, 1, 0, 0, 0}, {ATT400, 6, 0, 0, 0},  {VGA, 3, 0, 0, 0},
                            {VGA, -1, 0, 0, 0}};
  for (const ModeRow& r : beyond) {
    SCOPED_TRACE(testing::Message() << "driver " << r.Driver << " mode " << r.Mode);
    InitGraphDevice();
    std::int16_t d = r.Driver, m = r.Mode;
    InitGraph(d, m, ImageDir);
    // On failure the driver variable receives the error code in place of the driver number, and
    // the same code is left pending for GraphResult.
    EXPECT_EQ(d, grInvalidMode);
    EXPECT_EQ(GraphResult(), grInvalidMode);
    EXPECT_EQ(CurrentFrame().Pixels, nullptr);
  }
}

// The folder does not exist for any row, yet 11 and -3 give grInvalidDriver. The driver number
// must therefore be judged before a file is looked for.
TEST(DeviceModes, DriversWithoutAnImageOrFileAreNotFound) {
  struct Row {
    std::int16_t Driver, Result;
  };
  for (Row r : {Row{PC3270, grFileNotFound}, Row{VGA, grFileNotFound}, Row{11, grInvalidDriver},
                Row{-3, grInvalidDriver}}) {
    InitGraphDevice();
    std::int16_t d = r.Driver, m = 0;
    InitGraph(d, m, "/nonexistent-velhist-folder");
    EXPECT_EQ(d, r.Result) << r.Driver;
    EXPECT_EQ(GraphResult(), r.Result) << r.Driver;
  }
}

TEST(DeviceModes, DetectionFindsVgaHighAndWritesBothBack) {
  InitGraphDevice();
  std::int16_t d = Detect, m = 0;
  InitGraph(d, m, ImageDir);
  EXPECT_EQ(GraphResult(), grOk);
  EXPECT_EQ(d, VGA);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(GetMaxX(), 639);
  EXPECT_EQ(GetMaxY(), 479);
  // Without the VGA driver detection fails like any driver that is missing.
  InitGraphDevice();
  // The first call replaced Detect with VGA, so detection has to be requested again.
  d = Detect;
  InitGraph(d, m, "/nonexistent-velhist-folder");
  EXPECT_EQ(d, grFileNotFound);
}

TEST(DeviceModes, GraphResultReportsTheLastErrorOnce) {
  InitGraphDevice();
  EXPECT_EQ(GraphResult(), grOk);
  // The error comes back as the return value and is also left pending, which is why the next
  // GraphResult sees it once and the one after that sees grOk.
  EXPECT_EQ(GetGraphMode(), grNoInitGraph);
  EXPECT_EQ(GraphResult(), grNoInitGraph);
  EXPECT_EQ(GraphResult(), grOk);
  OpenTiny();
  // The right and bottom edges lie before the left and top ones, which is refused with the general
  // error.
  SetViewPort(5, 5, 2, 2, true);
  EXPECT_EQ(GraphResult(), grError);
  EXPECT_EQ(GraphResult(), grOk);
}

// The first close succeeds and releases the frame. The second finds nothing open and leaves its
// error for the next GraphResult.
TEST(DeviceModes, CloseGraphTwiceLeavesNotInitialisedPending) {
  OpenTiny();
  CloseGraph();
  EXPECT_EQ(GraphResult(), grOk);
  EXPECT_EQ(CurrentFrame().Pixels, nullptr);
  CloseGraph();
  EXPECT_EQ(GraphResult(), grNoInitGraph);
}

// Each setting is first moved away from its default, so that a reset which forgets one becomes
// visible. The start in mode 1, with 4 colours, also makes the expected colour 15 depend on the
// new mode.
TEST(DeviceModes, SetGraphModeClearsTheScreenAndResetsEverySetting) {
  OpenTiny(1);
  SetColor(1);
  SetFillStyle(EmptyFill, 0);
  SetViewPort(4, 4, 9, 9, false);
  SetTextStyle(DefaultFont, VertDir, 2);
  // With the viewport's corner at (4, 4) this marks columns 4 to 7 of row 4, which must be blank
  // in the picture below.
  Line(0, 0, 3, 0);
  SetGraphMode(0);
  EXPECT_EQ(GraphResult(), grOk);
  EXPECT_EQ(GetGraphMode(), 0);
  EXPECT_EQ(GetColor(), 15);
  TextSettingsType t;
  GetTextSettings(t);
  EXPECT_EQ(t.Font, DefaultFont);
  EXPECT_EQ(t.Direction, HorizDir);
  EXPECT_EQ(t.CharSize, 1);
  // Viewport back at the corner with clipping on, fill solid in colour 15.
  SetColor(6);
  // The box covers columns -1 to 2 and rows 8 to 12, so its left and bottom sides fall off the
  // screen. Row 8 shows the outline 666, and row 9 shows two fill pixels, printed as f for 15,
  // then the right side in 6. A surviving viewport would shift the box, and a surviving EmptyFill
  // would leave its inside blank.
  Bar3D(-1, 8, 2, 12, 0, false);
  EXPECT_EQ(Screen(),
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "............\n"
            "666.........\n"
            "ff6.........\n");
}

// A refused mode must leave the open one running, hence the check for 1. After CloseGraph the call
// must not open a screen by itself.
TEST(DeviceModes, SetGraphModeRefusesModesTheDriverLacksAndNeedsInitialisation) {
  OpenTiny(1);
  SetGraphMode(2);
  EXPECT_EQ(GraphResult(), grInvalidMode);
  EXPECT_EQ(GetGraphMode(), 1);
  CloseGraph();
  SetGraphMode(0);
  EXPECT_EQ(GraphResult(), grNoInitGraph);
  EXPECT_EQ(CurrentFrame().Pixels, nullptr);
}

// Global because the listener is a plain function pointer and has no other place to keep its
// record.
std::string Events;
void Listen(bool active) { Events += active ? 'G' : 'T'; }

// The expected string reads in call order: G for opening, G for the mode change with no T between,
// T for the close, nothing for the second close, G for reopening, and T when the failing InitGraph
// ends that mode.
TEST(DeviceModes, ListenerHearsEveryModeChange) {
  Events.clear();
  SetModeListener(Listen);
  OpenTiny();
  SetGraphMode(1);
  CloseGraph();
  CloseGraph();
  OpenTiny();
  std::int16_t d = CGA, m = 9;
  InitGraph(d, m, "");  // a failing InitGraph ends the open mode
  // The listener outlives the test unless it is removed, and later tests would go on appending to
  // Events.
  SetModeListener(nullptr);
  EXPECT_EQ(Events, "GGTGT");
}

// Numbers beyond a mode's range are not simply cut to its low bits: 12 in 4 colours is 0xFF55FF
// and not black, and 32 in 16 colours is white. With 256 colours, 17 is one blue step of 0x33
// above the black at 16, and 231 is white.
TEST(DeviceModes, DisplayColours) {
  struct Row {
    std::uint8_t Color;
    std::uint16_t Colors;
    std::uint32_t Rgb;
  };
  const Row rows[] = {
      {0, 16, 0x000000},   {1, 16, 0x0000AA},  {6, 16, 0xAA5500},   {7, 16, 0xAAAAAA},  {8, 16, 0x555555},
      {12, 16, 0xFF5555},  {14, 16, 0xFFFF55}, {15, 16, 0xFFFFFF},  {18, 16, 0x00AA00}, {32, 16, 0xFFFFFF},
      {0, 2, 0x000000},    {1, 2, 0xFFFFFF},   {7, 2, 0xFFFFFF},    {200, 2, 0xFFFFFF}, {0, 4, 0x000000},
      {2, 4, 0x55FFFF},    {7, 4, 0xFFFFFF},   {12, 4, 0xFF55FF},   {14, 4, 0xFFFFFF},  {16, 4, 0xFFFFFF},
      {9, 4, 0x55FFFF},    {5, 4, 0xFF55FF},   {12, 256, 0xFF5555}, {16, 256, 0x000000},
      {17, 256, 0x000033}, {231, 256, 0xFFFFFF}, {232, 256, 0x000000}, {255, 256, 0xFFFFFF},
  };
  // The cast to int makes the message show a number, since a stream prints an 8-bit value as a
  // character.
  for (const Row& r : rows)
    EXPECT_EQ(DisplayRGB(r.Color, r.Colors), r.Rgb) << int(r.Color) << " in " << r.Colors << " colours";
}

// Every drawing and text operation before InitGraph stops the program with
// the device's own line on standard output and exit code 1.
TEST(DeviceModesDeathTest, DrawingBeforeInitGraphStops) {
  const std::pair<const char*, void (*)()> operations[] = {
      {"Line", [] { Line(0, 0, 1, 1); }},
      {"Bar3D", [] { Bar3D(0, 0, 1, 1, 0, false); }},
      {"OutTextXY", [] { OutTextXY(0, 0, "x"); }},
      {"TextWidth", [] { TextWidth("x"); }},
      {"TextHeight", [] { TextHeight("x"); }},
      {"SetTextStyle", [] { SetTextStyle(0, 1, 1); }},
      {"GetTextSettings", [] { TextSettingsType t; GetTextSettings(t); }},
      {"SetColor", [] { SetColor(1); }},
      {"SetFillStyle", [] { SetFillStyle(SlashFill, 1); }},
      {"SetViewPort", [] { SetViewPort(0, 0, 1, 1, true); }},
      {"GetMaxX", [] { GetMaxX(); }},
  };
  for (auto [name, op] : operations) {
    SCOPED_TRACE(name);
    // The statement runs in a child process, so redirecting its streams does not touch the test
    // program. Flushing first keeps buffered text out of the captured output, which the pattern
    // must match from start to end. Standard output has to take over the old standard error before
    // that is pointed at /dev/null, or both would be lost.
    EXPECT_EXIT(
        {
          InitGraphDevice();
          // The matcher reads standard error: send standard output there and
          // standard error itself nowhere.
          std::fflush(stdout);
          dup2(STDERR_FILENO, STDOUT_FILENO);
          dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
          op();
        },
        testing::ExitedWithCode(1), "^BGI Error: Graphics not initialized \\(use InitGraph\\)\n$");
  }
}

}  // namespace
