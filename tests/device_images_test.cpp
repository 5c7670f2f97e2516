/*
 * Checks that the device takes only well-formed driver and font images, whether handed over in
 * memory or, for drivers, read from a file by InitGraph. Helpers build valid images through the
 * image writers; the tests then change bytes, cut the length or put bad values into the tables
 * before the image is written. A registration returns the driver or font number, or a negative
 * error code that GraphResult reports too. The fixtures start the device afresh before each test,
 * so nothing registered by one test helps another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/device_fixture.h"

namespace {

// The buffer is cut to the size the writer returns, because registration refuses an image with
// bytes left over.
std::vector<std::uint8_t> GoodDriver() {
  std::vector<std::uint8_t> image(64);
  image.resize(devicetest::TinyDriverImage(image.data(), image.size()));
  return image;
}

// Bad tables are written as they are given, which is what the tests of refused tables need. The
// buffer is generous and then trimmed to the written size.
std::vector<std::uint8_t> Driver(std::vector<std::uint16_t> drivers, std::vector<ImageMode> modes) {
  std::vector<std::uint8_t> image(1024);
  image.resize(WriteDriverImage(drivers.data(), int(drivers.size()), modes.data(), int(modes.size()),
                                image.data(), image.size()));
  return image;
}

// The defaults describe a valid font of two characters, A and B, over seven points. A uses the
// first three points and B the remaining four, one of which is a pen-up entry. A test changes one
// field to get one fault.
struct FontParts {
  std::uint16_t Font = SmallFont;
  std::int8_t Top = -4, Baseline = 4, Bottom = 6;
  std::uint8_t FirstChar = 'A';
  std::vector<ImageGlyph> Glyphs{{0, 3, -3, 3}, {3, 4, -2, 2}};
  std::vector<std::int8_t> Points{-2, -4, -2, 4, 2, 4, 0, -4, PenUp, 0, 1, 1, 1, 2};
};

// Points holds x and y in turn, so the count passed on is half its length: 14 numbers make 7
// points.
std::vector<std::uint8_t> Font(const FontParts& p) {
  std::vector<std::uint8_t> image(1024);
  image.resize(WriteFontImage(p.Font, p.Top, p.Baseline, p.Bottom, p.FirstChar, p.Glyphs.data(),
                              int(p.Glyphs.size()), p.Points.data(), int(p.Points.size() / 2), image.data(),
                              image.size()));
  return image;
}

class DeviceImages : public testing::Test {
 protected:
  void SetUp() override { InitGraphDevice(); }
};

TEST_F(DeviceImages, AcceptsAGoodDriverAndFontAndRegisteringAgainChangesNothing) {
  std::vector<std::uint8_t> driver = GoodDriver(), font = Font({});
  // The second pass must return the same numbers as the first and leave no error behind.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(RegisterBGIdriver(driver.data(), driver.size()), CGA);
    EXPECT_EQ(RegisterBGIfont(font.data(), font.size()), SmallFont);
  }
  EXPECT_EQ(GraphResult(), grOk);
  std::int16_t d = CGA, m = 1;
  InitGraph(d, m, "");
  ASSERT_EQ(GraphResult(), grOk);
  // Mode 1 of the tiny driver is 16 wide, so its last column is 15.
  EXPECT_EQ(GetMaxX(), 15);
  SetTextStyle(SmallFont, HorizDir, 2);
  EXPECT_EQ(GraphResult(), grOk);
  // A spans -3 to 3 and B spans -2 to 2, so the widths 6 and 4 add up to 10.
  EXPECT_EQ(TextWidth("AB"), 10);
}

TEST_F(DeviceImages, RefusesEveryChangedByteOfADriver) {
  const std::vector<std::uint8_t> good = GoodDriver();
  for (std::size_t i = 0; i < good.size(); ++i)
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      // Each change starts from a fresh copy, and no flip value is 0, so exactly one byte differs.
      std::vector<std::uint8_t> bad = good;
      bad[i] ^= flip;
      SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << int(flip));
      // Bytes 4 and 5 are the version: a change there must be reported as a wrong version, not as
      // a damaged image.
      std::int16_t expected = i == 4 || i == 5 ? grInvalidVersion : grInvalidDriver;
      EXPECT_EQ(RegisterBGIdriver(bad.data(), bad.size()), expected);
      EXPECT_EQ(GraphResult(), expected);
    }
}

TEST_F(DeviceImages, RefusesEveryChangedByteOfAFont) {
  const std::vector<std::uint8_t> good = Font({});
  for (std::size_t i = 0; i < good.size(); ++i)
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<std::uint8_t> bad = good;
      bad[i] ^= flip;
      SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << int(flip));
      // Fonts keep their version in the same two bytes as drivers.
      EXPECT_EQ(RegisterBGIfont(bad.data(), bad.size()), i == 4 || i == 5 ? grInvalidVersion : grInvalidFont);
    }
}

TEST_F(DeviceImages, RefusesEveryTruncationAndTrailingBytes) {
  const std::vector<std::uint8_t> driver = GoodDriver(), font = Font({});
  for (std::size_t n = 0; n < driver.size(); ++n) {
    // A copy of exactly n bytes, so that a read past the end is a real overrun.
    std::vector<std::uint8_t> cut(driver.begin(), driver.begin() + std::ptrdiff_t(n));
    EXPECT_EQ(RegisterBGIdriver(cut.data(), cut.size()), grInvalidDriver) << n << " bytes";
  }
  // Stops one byte short of the full size, so even a font lacking only its last byte must be
  // refused.
  for (std::size_t n = 0; n < font.size(); ++n) {
    std::vector<std::uint8_t> cut(font.begin(), font.begin() + std::ptrdiff_t(n));
    EXPECT_EQ(RegisterBGIfont(cut.data(), cut.size()), grInvalidFont) << n << " bytes";
  }
  std::vector<std::uint8_t> longer = driver;
  // The length must match exactly: a single zero byte after a good image is enough for a refusal.
  longer.push_back(0);
  EXPECT_EQ(RegisterBGIdriver(longer.data(), longer.size()), grInvalidDriver);
  // A null image must give an error code even though the size claims 100 bytes.
  EXPECT_EQ(RegisterBGIdriver(nullptr, 100), grInvalidDriver);
  EXPECT_EQ(RegisterBGIfont(nullptr, 100), grInvalidFont);
}

TEST_F(DeviceImages, RefusesWellSealedDriversWithBadTables) {
  struct Case {
    const char* Name;
    std::vector<std::uint16_t> Drivers;
    std::vector<ImageMode> Modes;
  };
  // Each row has a fault in the tables alone. The last two rows are opposites: a mode whose driver
  // is not listed, and a listed driver that has no mode.
  const Case cases[] = {
      {"NoDriver", {}, {{CGA, 0, 320, 200, 4}}},
      {"DriverZero", {0}, {{0, 0, 320, 200, 4}}},
      {"DriverEleven", {11}, {{11, 0, 320, 200, 4}}},
      {"DriverTwice", {CGA, CGA}, {{CGA, 0, 320, 200, 4}}},
      {"NoMode", {CGA}, {}},
      {"ModeSixteen", {CGA}, {{CGA, 16, 320, 200, 4}}},
      {"WidthZero", {CGA}, {{CGA, 0, 0, 200, 4}}},
      // One column gives the histogram no bin at all.
      {"WidthOne", {CGA}, {{CGA, 0, 1, 200, 4}}},
      {"WidthTooLarge", {CGA}, {{CGA, 0, 1025, 200, 4}}},
      {"HeightZero", {CGA}, {{CGA, 0, 320, 0, 4}}},
      {"HeightTooLarge", {CGA}, {{CGA, 0, 320, 769, 4}}},
      {"ThreeColours", {CGA}, {{CGA, 0, 320, 200, 3}}},
      {"ModeTwice", {CGA}, {{CGA, 0, 320, 200, 4}, {CGA, 0, 640, 200, 2}}},
      {"ModeOfAnotherDriver", {CGA}, {{CGA, 0, 320, 200, 4}, {EGA, 0, 640, 200, 16}}},
      {"ServedDriverWithoutMode", {CGA, MCGA}, {{CGA, 0, 320, 200, 4}}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> image = Driver(c.Drivers, c.Modes);
    // An empty image would be refused for its length, and the case would pass without its table
    // ever being looked at.
    ASSERT_FALSE(image.empty()) << c.Name;
    EXPECT_EQ(RegisterBGIdriver(image.data(), image.size()), grInvalidDriver) << c.Name;
  }
  // The limits themselves are accepted: mode 15, 1024 x 768 and 256 colours here, then a mode 2
  // wide and 1 high.
  std::vector<std::uint8_t> largest = Driver({IBM8514}, {{IBM8514, 15, 1024, 768, 256}});
  EXPECT_EQ(RegisterBGIdriver(largest.data(), largest.size()), IBM8514);
  std::vector<std::uint8_t> narrowest = Driver({CGA}, {{CGA, 0, 2, 1, 4}});
  EXPECT_EQ(RegisterBGIdriver(narrowest.data(), narrowest.size()), CGA);
}

TEST_F(DeviceImages, RefusesWellSealedFontsWithBadTables) {
  struct Case {
    const char* Name;
    void (*Spoil)(FontParts&);
  };
  // The faults are measured against the defaults. With seven points, a glyph of 5 starting at
  // point 3 would need 8; FirstChar 255 with two glyphs would reach 256. Points[9] is the number
  // paired with PenUp, which has to be 0.
  const Case cases[] = {
      {"FontZero", [](FontParts& p) { p.Font = 0; }},
      {"FontFive", [](FontParts& p) { p.Font = 5; }},
      {"TopBelowBaseline", [](FontParts& p) { p.Top = 5; }},
      {"BaselineBelowBottom", [](FontParts& p) { p.Bottom = 3; }},
      {"TopOutOfRange", [](FontParts& p) { p.Top = -101; }},
      {"CharactersBeyond255", [](FontParts& p) { p.FirstChar = 255; }},
      {"NoCharacter", [](FontParts& p) { p.Glyphs.clear(); }},
      {"GlyphBeyondThePoints", [](FontParts& p) { p.Glyphs[1].Count = 5; }},
      {"GlyphStartsBeyondThePoints", [](FontParts& p) { p.Glyphs[1].First = 8; }},
      {"LeftRightOfRight", [](FontParts& p) { p.Glyphs[0].Left = 4; }},
      {"CoordinateOutOfRange", [](FontParts& p) { p.Points[3] = 101; }},
      {"PenUpWithACoordinate", [](FontParts& p) { p.Points[9] = 1; }},
  };
  for (const Case& c : cases) {
    // New parts for every case, so that faults do not add up.
    FontParts p;
    c.Spoil(p);
    std::vector<std::uint8_t> image = Font(p);
    ASSERT_FALSE(image.empty()) << c.Name;
    EXPECT_EQ(RegisterBGIfont(image.data(), image.size()), grInvalidFont) << c.Name;
  }
}

TEST_F(DeviceImages, EachKindIsRefusedAsTheOther) {
  std::vector<std::uint8_t> driver = GoodDriver(), font = Font({});
  // Both images are good ones, so only their kind can cause the refusal.
  EXPECT_EQ(RegisterBGIdriver(font.data(), font.size()), grInvalidDriver);
  EXPECT_EQ(RegisterBGIfont(driver.data(), driver.size()), grInvalidFont);
}

// Constant images live as long as the program and never change: these are
// made once and kept.
const std::vector<std::uint8_t>& ConstantSmallFont() {
  // Built once and returned by reference, so every call gives the same address with the same
  // bytes.
  static const std::vector<std::uint8_t> image = Font({});
  return image;
}
const std::vector<std::uint8_t>& ConstantTriplexFont() {
  static const std::vector<std::uint8_t> image = [] {
    FontParts p;
    p.Font = TriplexFont;
    // A is 12 wide here instead of 6, so this font differs from the small one in more than its
    // number.
    p.Glyphs = {{0, 3, -6, 6}, {3, 4, -2, 2}};
    return Font(p);
  }();
  return image;
}
const std::vector<std::uint8_t>& ConstantBrokenFont() {
  static const std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> bytes = Font({});
    bytes.back() ^= 1;  // past the checksum's seal
    return bytes;
  }();
  return image;
}

// Each registration in turn, then what the device was left with.
TEST_F(DeviceImages, AConstantFontIsTakenAsItsCheckFoundItEveryTime) {
  const auto& small = ConstantSmallFont();
  const auto& triplex = ConstantTriplexFont();
  const auto& broken = ConstantBrokenFont();
  // The order matters: repeats follow their first registration, and the shortened image follows an
  // accepted one at the same address, so an earlier acceptance must not be reused for another
  // size.
  struct Step {
    const char* Name;
    const std::uint8_t* Image;
    std::size_t Size;
    std::int16_t Result;
  } steps[] = {
      {"small", small.data(), small.size(), SmallFont},
      {"small again", small.data(), small.size(), SmallFont},
      {"the same bytes, one fewer", small.data(), small.size() - 1, grInvalidFont},
      {"triplex", triplex.data(), triplex.size(), TriplexFont},
      {"broken", broken.data(), broken.size(), grInvalidFont},
      {"broken again", broken.data(), broken.size(), grInvalidFont},
      {"small once more", small.data(), small.size(), SmallFont},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(RegisterConstantBGIfont(step.Image, step.Size), step.Result) << step.Name;
    // Error codes are negative and font numbers are not, so the sign tells whether GraphResult
    // should hold an error or grOk.
    EXPECT_EQ(GraphResult(), step.Result < 0 ? step.Result : grOk) << step.Name;
  }
  // What a font found before installs as the device forgets it.
  InitGraphDevice();
  // Only the small font is registered after the restart. The triplex font, accepted earlier, must
  // therefore be missing at the end.
  ASSERT_EQ(RegisterConstantBGIfont(small.data(), small.size()), SmallFont);
  const std::vector<std::uint8_t> driver = GoodDriver();
  ASSERT_EQ(RegisterBGIdriver(driver.data(), driver.size()), CGA);
  std::int16_t d = CGA, m = 1;
  InitGraph(d, m, "");
  ASSERT_EQ(GraphResult(), grOk);
  SetTextStyle(SmallFont, HorizDir, 2);
  EXPECT_EQ(GraphResult(), grOk);
  EXPECT_EQ(TextWidth("AB"), 10);
  SetTextStyle(TriplexFont, HorizDir, 2);
  EXPECT_EQ(GraphResult(), grFontNotFound);
}

// Driver files read by InitGraph from its path.
class DeviceDriverFile : public DeviceImages {
 protected:
  void SetUp() override {
    DeviceImages::SetUp();
    // The process number keeps test processes running at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("velhist-driverfile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces a file of the same name, which lets one test try several contents in turn. An empty
  // vector leaves an empty file.
  void Write(const char* name, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // InitGraph changes its driver argument, putting the error code there on failure. The result is
  // thus the driver number or a negative code, checked here against GraphResult.
  std::int16_t Init(std::int16_t driver, std::int16_t mode) {
    InitGraph(driver, mode, ShortString(dir_.string()));
    EXPECT_EQ(GraphResult(), driver < 0 ? driver : grOk);
    return driver;
  }
  std::filesystem::path dir_;
};

TEST_F(DeviceDriverFile, IsReadFromThePathAndThenStaysRegistered) {
  Write("att400.vhd", Driver({ATT400}, {{ATT400, 5, 640, 400, 2}}));
  EXPECT_EQ(Init(ATT400, 5), ATT400);
  EXPECT_EQ(GetMaxY(), 399);
  std::filesystem::remove(dir_ / "att400.vhd");
  // With the file gone, this can succeed only if the first call left the driver registered.
  EXPECT_EQ(Init(ATT400, 5), ATT400);
}

TEST_F(DeviceDriverFile, PathWithATrailingSlashWorksToo) {
  Write("herc.vhd", Driver({HercMono}, {{HercMono, 0, 720, 348, 2}}));
  std::int16_t d = HercMono, m = 0;
  // Called directly because Init passes the folder without a slash at its end.
  InitGraph(d, m, ShortString(dir_.string() + "/"));
  EXPECT_EQ(d, HercMono);
  EXPECT_EQ(GraphResult(), grOk);
}

// The steps share one device, and a registered driver is used without its file. Each failure must
// therefore register nothing, or a later step would succeed.
TEST_F(DeviceDriverFile, MissingDamagedWrongVersionOrForeignFilesFail) {
  EXPECT_EQ(Init(ATT400, 0), grFileNotFound);
  std::vector<std::uint8_t> att = Driver({ATT400}, {{ATT400, 0, 320, 200, 4}});
  std::vector<std::uint8_t> damaged = att;
  damaged.back() ^= 0x10;
  Write("att400.vhd", damaged);
  EXPECT_EQ(Init(ATT400, 0), grInvalidDriver);
  std::vector<std::uint8_t> version = att;
  version[4] = 2;
  Write("att400.vhd", version);
  EXPECT_EQ(Init(ATT400, 0), grInvalidVersion);
  // The image is good but serves only HercMono, so the file's name alone does not make it a driver
  // for ATT400.
  Write("att400.vhd", Driver({HercMono}, {{HercMono, 0, 720, 348, 2}}));
  EXPECT_EQ(Init(ATT400, 0), grInvalidDriver);
  std::vector<std::uint8_t> huge(5000, 0);
  Write("att400.vhd", huge);
  EXPECT_EQ(Init(ATT400, 0), grInvalidDriver);
  Write("att400.vhd", {});
  EXPECT_EQ(Init(ATT400, 0), grInvalidDriver);
  // After nothing but failures there must be no frame to draw on.
  EXPECT_EQ(CurrentFrame().Pixels, nullptr);
}

}  // namespace
