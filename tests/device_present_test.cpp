#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/present.h"
#include "device/presenter.h"

namespace {

// What a drawing function writes to its file descriptor.
template <typename Draw>
std::string Output(Draw draw) {
  std::FILE* file = std::tmpfile();
  draw(fileno(file));
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// Half-block output as one string a row: the cursor positioning sequences
// ("ESC [ row ; col H") become "[row;col]" and start a new row.
std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  const std::string clear = "\x1b[0m\x1b[2J";
  EXPECT_EQ(text.substr(0, clear.size()), clear);
  for (std::size_t i = clear.size(); i < text.size();) {
    if (text.compare(i, 2, "\x1b[") == 0) {
      const std::size_t end = text.find_first_of("Hm", i);
      if (end != std::string::npos && text[end] == 'H') {
        std::string row = "[";
        row.append(text, i + 2, end - i - 2);
        row.push_back(']');
        rows.push_back(row);
        i = end + 1;
        continue;
      }
    }
    rows.back().push_back(text[i++]);
  }
  return rows;
}

std::string Blocks(const std::string& golden) {
  // '^' upper half, '_' lower half, '#' full block.
  std::string text;
  for (char c : golden) {
    if (c == '^') text += "\u2580";
    else if (c == '_') text += "\u2584";
    else if (c == '#') text += "\u2588";
    else text += c;
  }
  return text;
}

Picture MakePicture(std::int16_t width, std::int16_t height, std::uint16_t colors, const std::uint8_t* pixels) {
  Picture picture{{width, height, colors, pixels}, {}};
  for (int c = 0; c < 256; ++c) picture.Rgb[c] = 0x000000;
  picture.Rgb[1] = 0xFFFFFF;
  picture.Rgb[2] = 0xFF5555;
  picture.Rgb[3] = 0x0000AA;
  return picture;
}

TEST(ParseDisplayKind, AcceptsTheFourNamesOnly) {
  const struct {
    const char* Text;
    bool Ok;
    DisplayKind Kind;
  } cases[] = {
      {"auto", true, DisplayKind::Auto},       {"window", true, DisplayKind::Window},
      {"terminal", true, DisplayKind::Terminal}, {"none", true, DisplayKind::None},
      {"", false, DisplayKind::Window},        {"Window", false, DisplayKind::Window},
      {"windows", false, DisplayKind::Window}, {"term", false, DisplayKind::Window},
  };
  for (const auto& c : cases) {
    DisplayKind kind = DisplayKind::Window;
    EXPECT_EQ(ParseDisplayKind(c.Text, kind), c.Ok) << c.Text;
    EXPECT_EQ(kind, c.Kind) << c.Text;
  }
}

TEST(TermColorsFrom, NoColorWinsThenColorTermDecides) {
  const struct {
    const char *ColorTerm, *NoColor;
    TermColors Colors;
  } cases[] = {
      {nullptr, nullptr, TermColors::Palette256},   {"truecolor", nullptr, TermColors::TrueColor},
      {"24bit", nullptr, TermColors::TrueColor},    {"yes", nullptr, TermColors::Palette256},
      {"truecolor", "1", TermColors::Mono},         {nullptr, "", TermColors::Palette256},
  };
  for (const auto& c : cases) EXPECT_EQ(TermColorsFrom(c.ColorTerm, c.NoColor), c.Colors);
}

TEST(Xterm256, PicksTheNearestCubeColourOrGrey) {
  const struct {
    std::uint32_t Rgb;
    int Index;
  } cases[] = {
      {0x000000, 16},  {0xFFFFFF, 231}, {0xFF0000, 196}, {0xFF5555, 203},
      {0x0000AA, 19},  {0xAAAAAA, 248}, {0x555555, 240}, {0x00AA00, 34},
  };
  for (const auto& c : cases) EXPECT_EQ(Xterm256(c.Rgb), c.Index) << std::hex << c.Rgb;
}

TEST(FitHalfBlocks, KeepsTheFourToThreeShapeInSquarePixels) {
  const struct {
    int Columns, Rows;
    CellArea Area;
  } cases[] = {
      {80, 24, {64, 24}}, {200, 50, {133, 50}}, {40, 40, {40, 15}}, {8, 3, {8, 3}}, {1, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    CellArea area = FitHalfBlocks(c.Columns, c.Rows);
    EXPECT_EQ(area.Columns, c.Area.Columns) << c.Columns << "x" << c.Rows;
    EXPECT_EQ(area.Rows, c.Area.Rows) << c.Columns << "x" << c.Rows;
  }
}

TEST(DrawHalfBlocks, MonochromeShowsEachPixelOnOrOff) {
  // An "F" in three colours, 8x6 pixels: one cell pixel a screen pixel.
  const std::uint8_t pixels[8 * 6] = {
      1, 1, 1, 1, 1, 0, 0, 0,  //
      2, 0, 0, 0, 0, 0, 0, 0,  //
      2, 2, 2, 0, 0, 0, 0, 3,  //
      1, 0, 0, 0, 0, 0, 0, 0,  //
      1, 0, 0, 0, 0, 0, 0, 0,  //
      0, 0, 0, 0, 0, 0, 0, 0,  //
  };
  Picture picture = MakePicture(8, 6, 16, pixels);
  std::vector<std::string> rows =
      Rows(Output([&](int fd) { DrawHalfBlocks(fd, picture, 10, 5, TermColors::Mono); }));
  std::vector<std::string> expected = {Blocks("[2;2]#^^^^   "), Blocks("[3;2]#^^    ^"),
                                       Blocks("[4;2]^       \x1b[0m")};
  EXPECT_EQ(rows, expected);
}

TEST(DrawHalfBlocks, AThinFrameSurvivesTheShrinking) {
  // A one-pixel frame around a 32x24 screen, shown in 8x3 cells (4x4 pixels a cell pixel).
  std::uint8_t pixels[32 * 24] = {};
  for (int x = 0; x < 32; ++x) pixels[x] = pixels[23 * 32 + x] = 1;
  for (int y = 0; y < 24; ++y) pixels[y * 32] = pixels[y * 32 + 31] = 1;
  Picture picture = MakePicture(32, 24, 2, pixels);
  std::vector<std::string> rows =
      Rows(Output([&](int fd) { DrawHalfBlocks(fd, picture, 8, 3, TermColors::Mono); }));
  std::vector<std::string> expected = {Blocks("[1;1]#^^^^^^#"), Blocks("[2;1]#      #"),
                                       Blocks("[3;1]#______#\x1b[0m")};
  EXPECT_EQ(rows, expected);
}

TEST(DrawHalfBlocks, ColoursGoForegroundTopBackgroundBottomAndRepeatNothing) {
  // 2x2 pixels: top row colours 1 1, bottom row colours 2 3.
  const std::uint8_t pixels[4] = {1, 1, 2, 3};
  Picture picture = MakePicture(2, 2, 16, pixels);
  const struct {
    TermColors Colors;
    const char* Expected;
  } cases[] = {
      {TermColors::TrueColor,
       "\x1b[0m\x1b[2J\x1b[1;1H\x1b[38;2;255;255;255m\x1b[48;2;255;85;85m\u2580\x1b[48;2;0;0;170m\u2580\x1b[0m"},
      {TermColors::Palette256, "\x1b[0m\x1b[2J\x1b[1;1H\x1b[38;5;231m\x1b[48;5;203m\u2580\x1b[48;5;19m\u2580\x1b[0m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Output([&](int fd) { DrawHalfBlocks(fd, picture, 2, 1, c.Colors); }), c.Expected);
}

TEST(DrawSixel, DrawsEachColourOfEachSixRowBand) {
  // Column 0 lit over 7 rows, column 1 dark: two bands, the second one row high.
  const std::uint8_t pixels[2 * 7] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  Picture picture = MakePicture(2, 7, 2, pixels);
  EXPECT_EQ(Output([&](int fd) { DrawSixel(fd, picture); }),
            "\x1bPq\"1;1;2;7#0;2;0;0;0#1;2;100;100;100"
            "#0?~$#1~?-"
            "#0?@$#1@?-"
            "\x1b\\");
}

std::vector<std::uint8_t> DecodeBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  unsigned bits = 0, count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(digits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return bytes;
}

TEST(DrawKitty, SendsTheRgbBytesInChunksOfAtMost4096Characters) {
  const struct {
    std::int16_t Width, Height;
    int Chunks;
  } cases[] = {{1, 1, 1}, {2, 1, 1}, {32, 32, 1}, {32, 33, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.Width * c.Height));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4);
    Picture picture = MakePicture(c.Width, c.Height, 16, pixels.data());
    std::string text = Output([&](int fd) { DrawKitty(fd, picture); });
    std::string data;
    int chunks = 0;
    for (std::size_t i = 0; i < text.size();) {
      ASSERT_EQ(text.compare(i, 3, "\x1b_G"), 0);
      std::size_t semicolon = text.find(';', i), end = text.find("\x1b\\", i);
      std::string keys = text.substr(i + 3, semicolon - i - 3);
      bool last = end + 2 == text.size();
      std::string more = last ? "m=0" : "m=1";
      if (chunks == 0) {
        EXPECT_EQ(keys, "a=T,f=24,s=" + std::to_string(c.Width) + ",v=" + std::to_string(c.Height) + ",q=2," + more);
      } else {
        EXPECT_EQ(keys, more);
      }
      EXPECT_LE(end - semicolon - 1, 4096u);
      data += text.substr(semicolon + 1, end - semicolon - 1);
      ++chunks;
      i = end + 2;
    }
    EXPECT_EQ(chunks, c.Chunks);
    std::vector<std::uint8_t> expected;
    for (std::uint8_t p : pixels)
      for (int shift : {16, 8, 0}) expected.push_back(static_cast<std::uint8_t>(picture.Rgb[p] >> shift));
    EXPECT_EQ(DecodeBase64(data), expected);
  }
}

}  // namespace
