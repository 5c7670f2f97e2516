/*
 * Tests how graphics are opened from a command-line keyword, opened again and closed, then the
 * upper-casing helper and the linked driver and font images. The fixture gives each test its own
 * folder and a fresh device; table tests hand their rows to ExpectOpenedAs, which runs one whole
 * open and close cycle per row. Device, command line and open state are global, so every cycle
 * starts with a reset. GraphResult returns the pending error and clears it, so the order of the
 * checks that read it matters.
 */
#include "plot/graphmode.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/framebuffer.h"
#include "device/graph.h"
#include "plot/linkedimages.h"
#include "runtime/cmdline.h"

namespace {

// The made-up command line must outlive the test: cmdline keeps argv.
void CommandLine(std::vector<std::string> words) {
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage = std::move(words);
  // Inserting at the front moves the strings, and a short string keeps its characters inside the
  // object, so the pointers below may only be taken after this.
  storage.insert(storage.begin(), "velhist");
  argv.clear();
  for (std::string& w : storage) argv.push_back(w.data());
  // The closing null is in argv but not in the count: {"VGAHI"} gives a count of 2 and three
  // entries.
  argv.push_back(nullptr);
  InitCommandLine(int(storage.size()), argv.data());
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty vector, so a comparison with it fails instead of
  // throwing.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test runs in a fresh empty folder, with the linked images registered
// as at start-up and graphics closed.
class GraphMode : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("velhist-graphmode-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    // InitGraphDevice drops all registered images, so InitLinkedImages has to follow it.
    InitGraphDevice();
    InitLinkedImages();
    ResetGraphMode();
    CommandLine({});
  }
  void TearDown() override {
    // The old folder becomes current again before the test's folder is removed, so the process is
    // never left in a deleted folder.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void CopyAttDriver() {
    std::filesystem::copy_file(VELHIST_BUILD_DIR "/att400.vhd", dir_ / "att400.vhd");
  }
  std::filesystem::path old_, dir_;
};

// Words is the command line without the program name; the other fields are the values expected
// after opening. MaxX is the last column, so 639 means 640 pixels across.
struct KeywordRow {
  std::vector<std::string> Words;
  std::int16_t Driver, Mode, MaxX;
};

void ExpectOpenedAs(const KeywordRow& r) {
  std::string line;
  for (const std::string& w : r.Words) line += w + " ";
  SCOPED_TRACE("command line: " + line);
  // Without this reset a row could meet graphics still counted as open, and OpenGraphics would
  // then not read the new command line.
  ResetGraphMode();
  CommandLine(r.Words);
  OpenGraphics();
  EXPECT_TRUE(GraphicsOpen);
  EXPECT_EQ(GraphDriver, r.Driver);
  EXPECT_EQ(GraphModeNo, r.Mode);
  EXPECT_EQ(GetGraphMode(), r.Mode);
  EXPECT_EQ(GetMaxX(), r.MaxX);
  CloseGraphics();
  EXPECT_EQ(GraphResult(), grOk);
}

TEST_F(GraphMode, EveryKeywordSelectsItsDriverAndMode) {
  const KeywordRow rows[] = {
      {{"CGAC0"}, CGA, 0, 319},          {{"CGAC1"}, CGA, 1, 319},       {{"CGAC2"}, CGA, 2, 319},
      {{"CGAHI"}, CGA, 4, 639},          {{"MCGAC1"}, MCGA, 1, 319},     {{"MCGAC2"}, MCGA, 2, 319},
      {{"MCGAMED"}, MCGA, 4, 639},       {{"MCGAHI"}, MCGA, 5, 639},     {{"EGALO"}, EGA, 0, 639},
      {{"EGAHI"}, EGA, 1, 639},          {{"VGALO"}, VGA, 0, 639},       {{"VGAMED"}, VGA, 1, 639},
      {{"VGAHI"}, VGA, 2, 639},          {{"HERCMONO"}, HercMono, 0, 719}, {{"IBM8514LO"}, IBM8514, 0, 639},
      {{"IBM8514HI"}, IBM8514, 1, 1023},
  };
  for (const KeywordRow& r : rows) ExpectOpenedAs(r);
}

// A parameter that matches no keyword gives CGA mode 4, whereas no parameter at all leads to
// detection, which gives VGA mode 2. The rows with CGA, 4, 639 therefore show a failed match, not
// a missing parameter.
TEST_F(GraphMode, KeywordEdgeCases) {
  const KeywordRow rows[] = {
      {{"vgahi"}, VGA, 2, 639},          // upper-cased before the comparison
      {{"HercMono"}, HercMono, 0, 719},
      {{"XYZ", "VGAHI"}, VGA, 2, 639},   // the last parameter counts
      {{"VGAHI", "XYZ"}, CGA, 4, 639},
      {{"XYZ\tEGALO"}, EGA, 0, 639},     // words split at control characters too
      {{"VGALO", "--display=none"}, VGA, 0, 639},  // options are not parameters
      {{"AT"}, CGA, 4, 639},             // too short for the ATT row
      {{"VGAHI2"}, CGA, 4, 639},         // whole-text comparison
      {{"EGA"}, CGA, 4, 639},
      {{"CGAC3"}, CGA, 4, 639},
      {{"VGA HI"}, CGA, 4, 639},
  };
  for (const KeywordRow& r : rows) ExpectOpenedAs(r);
}

// Only the first three letters count here, so ATTXYZ opens the same driver as ATT400, unlike the
// other keywords, which must match as a whole.
TEST_F(GraphMode, AttPrefixUsesTheDriverFileInTheCurrentFolder) {
  CopyAttDriver();
  const KeywordRow rows[] = {
      {{"ATT"}, ATT400, 0, 319}, {{"ATT400"}, ATT400, 0, 319}, {{"att400"}, ATT400, 0, 319},
      {{"ATTXYZ"}, ATT400, 0, 319},
  };
  for (const KeywordRow& r : rows) ExpectOpenedAs(r);
}

// The fixture's folder is empty, so the driver file is not found. The result is the detected VGA
// mode 2, not the CGA mode 4 of an unknown keyword.
TEST_F(GraphMode, AttWithoutItsFileFallsBackToDetection) {
  ExpectOpenedAs({{"ATT400"}, VGA, 2, 639});
}

TEST_F(GraphMode, NoParameterDetectsAndTheNextOpenKeepsTheDetectedMode) {
  OpenGraphics();
  EXPECT_EQ(GraphDriver, VGA);
  EXPECT_EQ(GraphModeNo, 2);
  // Colour and pixel are changed so that the second open has something to undo; without them the
  // last two checks could not tell a mode switch from no action.
  SetColor(3);
  Line(0, 0, 0, 0);
  OpenGraphics();
  EXPECT_EQ(GetGraphMode(), 2);
  EXPECT_EQ(CurrentFrame().Pixels[0], 0);  // SetGraphMode cleared the screen
  EXPECT_EQ(GetColor(), 15);
}

TEST_F(GraphMode, SecondOpenOnlySwitchesToTheSameModeAgain) {
  CommandLine({"CGAC1"});
  OpenGraphics();
  SetColor(2);
  // If this viewport survived the second open, the line at (0, 0) would land on screen pixel (10,
  // 10) and pixel 0 would stay 0.
  SetViewPort(10, 10, 20, 20, true);
  CommandLine({"VGAHI"});  // not read again while open
  OpenGraphics();
  EXPECT_TRUE(GraphicsOpen);
  EXPECT_EQ(GraphDriver, CGA);
  EXPECT_EQ(GraphModeNo, 1);
  EXPECT_EQ(GetMaxX(), 319);
  EXPECT_EQ(GetColor(), 3);
  Line(0, 0, 0, 0);  // the viewport is the whole screen again
  EXPECT_EQ(CurrentFrame().Pixels[0], 3);
  EXPECT_EQ(GraphResult(), grOk);
}

TEST_F(GraphMode, CloseTwiceLeavesNotInitialisedPending) {
  OpenGraphics();
  CloseGraphics();
  EXPECT_FALSE(GraphicsOpen);
  EXPECT_EQ(GraphResult(), grOk);
  CloseGraphics();
  EXPECT_FALSE(GraphicsOpen);
  // This read clears the error left by the second close, so the next one gives grOk.
  EXPECT_EQ(GraphResult(), grNoInitGraph);
  EXPECT_EQ(GraphResult(), grOk);
}

TEST_F(GraphMode, NotReadyWhenClosedOrWhenAnErrorWasPending) {
  EXPECT_TRUE(GraphicsNotReady());
  OpenGraphics();
  EXPECT_FALSE(GraphicsNotReady());
  SetFillStyle(99, 1);        // leaves an error pending ...
  EXPECT_TRUE(GraphicsNotReady());
  EXPECT_FALSE(GraphicsNotReady());  // ... which the first call cleared
  CloseGraphics();
  EXPECT_TRUE(GraphicsNotReady());
}

TEST_F(GraphMode, BothInitGraphCallsFailingStillCountsAsOpen) {
  InitGraphDevice();  // nothing registered, no driver file here
  CommandLine({"EGAHI"});
  OpenGraphics();
  EXPECT_TRUE(GraphicsOpen);
  // When opening fails, GraphDriver holds InitGraph's error code instead of a driver number.
  EXPECT_EQ(GraphDriver, grFileNotFound);
  // GraphicsNotReady also clears the pending error, so the grNoInitGraph checked below can only
  // come from the second open.
  EXPECT_TRUE(GraphicsNotReady());
  OpenGraphics();  // open: only SetGraphMode, which finds no device
  EXPECT_EQ(GraphResult(), grNoInitGraph);
}

using GraphModeDeathTest = GraphMode;

// EXPECT_EXIT matches only what the child writes to stderr, so stdout is redirected there and the
// old stderr goes to /dev/null. Flushing first keeps earlier buffered output out of the match,
// which is anchored at both ends.
TEST_F(GraphModeDeathTest, FailedOpenStopsAtTheFirstDrawing) {
  EXPECT_EXIT(
      {
        InitGraphDevice();
        CommandLine({"VGAHI"});
        OpenGraphics();
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
        Line(0, 0, 10, 10);
      },
      testing::ExitedWithCode(1), "^BGI Error: Graphics not initialized \\(use InitGraph\\)\n$");
}

// The characters @, [, ` and { are the direct neighbours of the two letter ranges and catch a
// bound that is off by one. Bytes above 127 must stay as they are while the x after them still
// changes.
TEST(UpperCase, OnlyLettersAToZChange) {
  const std::pair<const char*, const char*> rows[] = {
      {"vgahi", "VGAHI"}, {"Att400", "ATT400"}, {"az@[`{09", "AZ@[`{09"}, {"", ""}, {"\xe0\xb5x", "\xe0\xb5X"},
  };
  for (auto [in, out] : rows) {
    ShortString s = in;
    UpperCase(s);
    EXPECT_EQ(s.View(), out);
  }
}

TEST(LinkedImages, RegisterInOrderAndAgainWithoutChange) {
  InitGraphDevice();
  // The order is that of LinkedImageAt: indexes 0 to 3 are drivers and the rest fonts, which need
  // different register calls. The second pass must return the same numbers.
  const std::int16_t expected[LinkedImageCount] = {CGA, EGA, HercMono, IBM8514,
                                                   GothicFont, SmallFont, TriplexFont, SansSerifFont};
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < LinkedImageCount; ++i) {
      LinkedImage image = LinkedImageAt(i);
      std::int16_t r = i < 4 ? RegisterBGIdriver(image.Data, image.Size) : RegisterBGIfont(image.Data, image.Size);
      EXPECT_EQ(r, expected[i]) << "image " << i;
    }
  EXPECT_EQ(GraphResult(), grOk);
}

TEST(LinkedImages, DriversMatchTheFilesTheBuildWrites) {
  // The names stand in the order of the linked drivers, since index i selects both sides of the
  // comparison.
  const char* files[] = {"cga.vhd", "egavga.vhd", "herc.vhd", "ibm8514.vhd"};
  for (int i = 0; i < 4; ++i) {
    LinkedImage image = LinkedImageAt(i);
    std::vector<std::uint8_t> linked(image.Data, image.Data + image.Size);
    EXPECT_EQ(linked, ReadFile(std::filesystem::path(VELHIST_BUILD_DIR) / "images" / files[i])) << files[i];
  }
}

TEST(LinkedImages, EveryStrokedFontDrawsInBothDirections) {
  InitGraphDevice();
  InitLinkedImages();
  for (std::uint16_t font : {TriplexFont, SmallFont, SansSerifFont, GothicFont})
    for (std::uint16_t direction : {HorizDir, VertDir}) {
      SCOPED_TRACE(testing::Message() << "font " << font << " direction " << direction);
      std::int16_t d = VGA, m = 2;
      // InitGraph runs for each font and direction to start from an empty screen; pixels of an
      // earlier text would widen the box measured below.
      InitGraph(d, m, "");
      ASSERT_EQ(GraphResult(), grOk);
      SetTextStyle(font, direction, 2);
      EXPECT_EQ(GraphResult(), grOk);
      std::uint16_t h = TextHeight("H"), w = TextWidth("Velocity");
      EXPECT_GE(h, 15);
      EXPECT_LE(h, 30);
      // Velocity has eight letters, so these bounds require an average letter width between half
      // the height and the full height.
      EXPECT_GT(w, 4 * h);
      EXPECT_LT(w, 8 * h);
      OutTextXY(100, 100, "Velocity");
      // Everything drawn lies near the box the metrics give.
      FrameView f = CurrentFrame();
      int minX = 9999, maxX = -1, minY = 9999, maxY = -1;
      for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x < f.Width; ++x)
          if (f.Pixels[y * f.Width + x] != 0) {
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
          }
      // Vertical text swaps the two axes, so the extent is sorted into along and across the text
      // and one set of bounds serves both directions. With h = 20 the text may reach from 90 to
      // 140 across.
      int along0 = direction == HorizDir ? minX : minY, along1 = direction == HorizDir ? maxX : maxY;
      int across0 = direction == HorizDir ? minY : minX, across1 = direction == HorizDir ? maxY : maxX;
      EXPECT_GE(along0, 100 - 2);
      EXPECT_LE(along1, 100 + w + 2);
      EXPECT_GE(across0, 100 - h / 2);
      EXPECT_LE(across1, 100 + 2 * h);
    }
}

}  // namespace
