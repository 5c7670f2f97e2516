#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/graph.h"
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
  Picture picture{{width, height, colors, pixels}, {}, {}, nullptr, 0};
  for (int c = 0; c < 256; ++c) {
    picture.Rgb[c] = 0x000000;
    picture.Role[c] = c == 0 ? ColorRole::Background : ColorRole::Unknown;
  }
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

TEST(FitCells, KeepsTheFourToThreeShapeWithCellsTwiceAsHighAsWide) {
  const struct {
    int Columns, Rows;
    CellArea Area;
  } cases[] = {
      {80, 24, {64, 24}}, {80, 25, {67, 25}}, {200, 50, {133, 50}}, {40, 40, {40, 15}}, {8, 3, {8, 3}}, {1, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    CellArea area = FitCells(c.Columns, c.Rows);
    EXPECT_EQ(area.Columns, c.Area.Columns) << c.Columns << "x" << c.Rows;
    EXPECT_EQ(area.Rows, c.Area.Rows) << c.Columns << "x" << c.Rows;
  }
}

constexpr CellStyle MonoHalfBlocks{TermColors::Mono, CellSymbols::HalfBlocks, false};

TEST(DrawCells, MonochromeHalfBlocksShowEachPixelOnOrOff) {
  // An "F" in three colours, 8x6 pixels: one dot a screen pixel.
  const std::uint8_t pixels[8 * 6] = {
      1, 1, 1, 1, 1, 0, 0, 0,  //
      2, 0, 0, 0, 0, 0, 0, 0,  //
      2, 2, 2, 0, 0, 0, 0, 3,  //
      1, 0, 0, 0, 0, 0, 0, 0,  //
      1, 0, 0, 0, 0, 0, 0, 0,  //
      0, 0, 0, 0, 0, 0, 0, 0,  //
  };
  Picture picture = MakePicture(8, 6, 16, pixels);
  std::vector<std::string> rows = Rows(Output([&](int fd) { DrawCells(fd, picture, 10, 5, MonoHalfBlocks); }));
  std::vector<std::string> expected = {Blocks("[2;2]#^^^^   "), Blocks("[3;2]#^^    ^"),
                                       Blocks("[4;2]^       \x1b[0m")};
  EXPECT_EQ(rows, expected);
}

TEST(DrawCells, AThinFrameSurvivesTheShrinking) {
  // A one-pixel frame around a 32x24 screen, shown in 8x3 cells (4x4 pixels a dot).
  std::uint8_t pixels[32 * 24] = {};
  for (int x = 0; x < 32; ++x) pixels[x] = pixels[23 * 32 + x] = 1;
  for (int y = 0; y < 24; ++y) pixels[y * 32] = pixels[y * 32 + 31] = 1;
  Picture picture = MakePicture(32, 24, 2, pixels);
  std::vector<std::string> rows = Rows(Output([&](int fd) { DrawCells(fd, picture, 8, 3, MonoHalfBlocks); }));
  std::vector<std::string> expected = {Blocks("[1;1]#^^^^^^#"), Blocks("[2;1]#      #"),
                                       Blocks("[3;1]#______#\x1b[0m")};
  EXPECT_EQ(rows, expected);
}

TEST(DrawCells, ColoursGoForegroundTopBackgroundBottomAndRepeatNothing) {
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
    EXPECT_EQ(Output([&](int fd) { DrawCells(fd, picture, 2, 1, {c.Colors, CellSymbols::HalfBlocks, false}); }),
              c.Expected);
}

TEST(DrawCells, AOnePixelLineOutranksTheAreaItCrosses) {
  // One cell of 2x2 dots, each 2x2 pixels: fifteen pixels of colour 1 and,
  // in the top-left dot, one pixel of colour 2.
  std::uint8_t pixels[4 * 4];
  for (std::uint8_t& p : pixels) p = 1;
  pixels[1] = 2;
  const struct {
    ColorRole Role;  // of colour 2, colour 1 being an area
    CellStyle Style;
    const char* Expected;
  } cases[] = {
      // Truecolor: colour 1 is white, colour 2 light red.
      {ColorRole::Line, {TermColors::TrueColor, CellSymbols::Quadrants, false},
       "\x1b[38;2;255;85;85m\x1b[48;2;255;255;255m\u2598"},
      {ColorRole::Frame, {TermColors::TrueColor, CellSymbols::Quadrants, false},
       "\x1b[38;2;255;85;85m\x1b[48;2;255;255;255m\u2598"},
      // Of one rank the commonest colour takes the dot.
      {ColorRole::Area, {TermColors::TrueColor, CellSymbols::Quadrants, false},
       "\x1b[38;2;255;255;255m\x1b[48;2;0;0;0m\u2588"},
      {ColorRole::Line, {TermColors::TrueColor, CellSymbols::Ascii, false},
       "\x1b[38;2;255;85;85m\x1b[48;2;255;255;255m'"},
      // Without colour a line has a symbol of its own.
      {ColorRole::Line, {TermColors::Mono, CellSymbols::Quadrants, false}, "\u2022"},
      {ColorRole::Line, {TermColors::Mono, CellSymbols::Ascii, false}, "*"},
      {ColorRole::Area, {TermColors::Mono, CellSymbols::Quadrants, false}, "\u2588"},
      {ColorRole::Area, {TermColors::Mono, CellSymbols::Ascii, false}, "#"},
  };
  for (const auto& c : cases) {
    Picture picture = MakePicture(4, 4, 16, pixels);
    picture.Role[1] = ColorRole::Area;
    picture.Role[2] = c.Role;
    const std::string text = Output([&](int fd) { DrawCells(fd, picture, 1, 1, c.Style); });
    EXPECT_EQ(text, std::string("\x1b[0m\x1b[2J\x1b[1;1H") + c.Expected + "\x1b[0m") << int(c.Role);
  }
}

// The picture as plain lines, as a terminal without control sequences gets it.
std::vector<std::string> PlainRows(const Picture& picture, int columns, int rows) {
  std::string text = Output([&](int fd) {
    DrawCells(fd, picture, columns, rows, {TermColors::Mono, CellSymbols::Ascii, true});
  });
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "plain text holds a control sequence";
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

DrawnText Text(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom, std::uint16_t direction,
               const char* text) {
  return {left, top, left, top, right, bottom, direction, 2, ShortString(text)};
}

TEST(DrawCells, TextsAreWrittenAsCharactersWhereTheyStandInsteadOfTheirPixels) {
  // 64x48 pixels in 16x6 cells: 4 pixels a column, 8 a row. The texts'
  // pixels are blotches of colour 2 that must not show.
  std::uint8_t pixels[64 * 48] = {};
  DrawnText texts[] = {
      Text(24, 0, 39, 7, HorizDir, "Ab"),      // centred on pixel 31: columns 7 and 8 of row 0
      Text(0, 8, 7, 39, VertDir, "up  "),      // its letters on rows 3 and 4, the blanks above
      Text(40, 40, 63, 47, HorizDir, " xyz"),  // the last row, the blank dropped
  };
  for (const DrawnText& t : texts)
    for (int y = t.Top; y <= t.Bottom; ++y)
      for (int x = t.Left; x <= t.Right; ++x) pixels[y * 64 + x] = 2;
  for (int x = 16; x < 64; ++x) pixels[24 * 64 + x] = 1;  // a line across row 3
  Picture picture = MakePicture(64, 48, 16, pixels);
  picture.Texts = texts;
  picture.TextCount = 3;
  const std::vector<std::string> expected = {
      "       Ab", "", "", "u   \"\"\"\"\"\"\"\"\"\"\"\"", "p", "            xyz",
  };
  // The vertical text reads upward: its first letter at the bottom of its
  // box, written downward in reading order as a column.
  EXPECT_EQ(PlainRows(picture, 16, 6), expected);
}

TEST(DrawCells, ATitleWithNoFreeCellGetsARowOfItsOwnAboveThePicture) {
  // 64x48 pixels: a line across pixel row 2 and the title on rows 0..1, both
  // in the first cell row of a 16x6 picture. On a terminal of 16x6 the
  // picture gives up its top row and shrinks to 13x5 cells; the line stays
  // whole under the title.
  std::uint8_t pixels[64 * 48] = {};
  for (int x = 0; x < 64; ++x) pixels[2 * 64 + x] = 1;
  DrawnText title[] = {Text(24, 0, 39, 1, HorizDir, "Ab")};
  Picture picture = MakePicture(64, 48, 16, pixels);
  picture.Texts = title;
  picture.TextCount = 1;
  const std::vector<std::string> rows = PlainRows(picture, 16, 6);
  const std::vector<std::string> expected = {"       Ab", " \"\"\"\"\"\"\"\"\"\"\"\"\"", "", "", "", ""};
  EXPECT_EQ(rows, expected);
}

TEST(DrawCells, ARowOfLabelsTooDenseForTheCellsKeepsEveryOtherOne) {
  // Five labels of three letters hanging from row 1, 4 pixels apart on a
  // screen of 80 pixels: in 19 columns they would stand side by side, so
  // the first, third and fifth stay.
  std::uint8_t pixels[80 * 60] = {};
  DrawnText texts[5];
  const char* names[] = {"aa1", "bb2", "cc3", "dd4", "ee5"};
  for (int i = 0; i < 5; ++i)
    texts[i] = Text(static_cast<std::int16_t>(4 + 4 * i), 8, static_cast<std::int16_t>(4 + 4 * i + 7), 31, VertDir,
                    names[i]);
  Picture picture = MakePicture(80, 60, 16, pixels);
  picture.Texts = texts;
  picture.TextCount = 5;
  const std::vector<std::string> rows = PlainRows(picture, 20, 7);
  std::string all;
  for (const std::string& row : rows) all += row + "|";
  for (int i = 0; i < 5; ++i) {
    const bool kept = i % 2 == 0;
    // A kept label is a column of its letters in reading order.
    const std::string letter(1, names[i][2]);
    EXPECT_EQ(all.find(letter) != std::string::npos, kept) << names[i] << " in " << all;
  }
}

TEST(CellSymbolsFrom, QuadrantsInAUtf8LocaleHalfBlocksOnTheConsoleAsciiElsewhere) {
  const struct {
    const char *Term, *LcAll, *LcCtype, *Lang;
    CellSymbols Symbols;
  } cases[] = {
      {"xterm-256color", nullptr, nullptr, "en_US.UTF-8", CellSymbols::Quadrants},
      {"tmux-256color", nullptr, "C.utf8", "C", CellSymbols::Quadrants},
      {"linux", nullptr, nullptr, "de_DE.UTF-8", CellSymbols::HalfBlocks},
      {"xterm", "C", nullptr, "en_US.UTF-8", CellSymbols::Ascii},
      {"xterm", "", "POSIX", "en_US.UTF-8", CellSymbols::Ascii},
      {"xterm", nullptr, nullptr, nullptr, CellSymbols::Ascii},
      {"xterm", nullptr, nullptr, "en_US.ISO-8859-1", CellSymbols::Ascii},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CellSymbolsFrom(c.Term, c.LcAll, c.LcCtype, c.Lang), c.Symbols) << c.Term << " " << (c.Lang ? c.Lang : "");
  EXPECT_TRUE(DumbTerminal("dumb"));
  EXPECT_TRUE(DumbTerminal(""));
  EXPECT_TRUE(DumbTerminal(nullptr));
  EXPECT_FALSE(DumbTerminal("xterm"));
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
