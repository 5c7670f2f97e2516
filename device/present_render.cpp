// The terminal presenter's pictures: the cell picture (each character cell
// 2x2 dots as a quadrant block, half blocks or printable ASCII, in the
// terminal's colours, with the texts placed by present_cell_texts.cpp), and
// the sixel and kitty images; each written in a few large writes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "device/graph.h"
#include "device/present_cells.h"
#include "device/presenter.h"

namespace cellpicture {
Cell Cells[MaxRows][MaxColumns];
}  // namespace cellpicture

using namespace cellpicture;

namespace {

// Output buffer: a whole picture is written in a few large writes, so the
// terminal never shows it half drawn for long.
char Out[1 << 16];
std::size_t OutLength = 0;
int OutFd = -1;

void FlushOut() {
  std::size_t done = 0;
  while (done < OutLength) {
    ssize_t n = write(OutFd, Out + done, OutLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the terminal went away; nothing sensible is left to do
    done += static_cast<std::size_t>(n);
  }
  OutLength = 0;
}

void Put(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (OutLength == sizeof Out) FlushOut();
    Out[OutLength++] = text[i];
  }
}

void Put(const char* text) { Put(text, std::strlen(text)); }

void PutChar(char c) { Put(&c, 1); }

template <typename... Args>
void PutF(const char* format, Args... args) {
  char text[64];
  int n = std::snprintf(text, sizeof text, format, args...);
  Put(text, static_cast<std::size_t>(n));
}

void Begin(int fd) {
  OutFd = fd;
  OutLength = 0;
}

int Red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int Green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int Blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }

constexpr int MaxFrameWidth = 1024, MaxFrameHeight = 768;

int Rank(const Picture& picture, std::uint8_t c) { return static_cast<int>(picture.Role[c]); }

// A pixel of some text's own glyphs: the text is written as characters, so
// its pixels would only be a blotch under them.
std::uint8_t Masked[MaxFrameWidth * MaxFrameHeight];

void MaskTexts(const Picture& picture) {
  const FrameView& frame = picture.Frame;
  std::memset(Masked, 0, static_cast<std::size_t>(frame.Width) * frame.Height);
  for (int i = 0; i < picture.TextCount; ++i) {
    const DrawnText& t = picture.Texts[i];
    for (int y = std::max<int>(t.Top, 0); y <= t.Bottom && y < frame.Height; ++y)
      for (int x = std::max<int>(t.Left, 0); x <= t.Right && x < frame.Width; ++x)
        if (frame.Pixels[y * frame.Width + x] == t.Color) Masked[y * frame.Width + x] = 1;
  }
}

// The colour of one dot that covers the screen rectangle [x0, x1) x [y0, y1):
// the colour of highest role in it, the commonest of those on a tie.
std::uint16_t Counts[256];
std::uint8_t Dot(const Picture& picture, int x0, int x1, int y0, int y1) {
  const FrameView& frame = picture.Frame;
  std::uint8_t best = 0;
  int bestRank = -1;
  std::uint16_t bestCount = 0;
  for (int y = y0; y < y1; ++y) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * frame.Width;
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t c = Masked[row + x] ? 0 : frame.Pixels[row + x];
      if (c == 0) continue;
      const int rank = Rank(picture, c);
      ++Counts[c];
      if (rank > bestRank || (rank == bestRank && Counts[c] > bestCount)) {
        bestRank = rank;
        bestCount = Counts[c];
        best = c;
      }
    }
  }
  for (int y = y0; y < y1; ++y) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * frame.Width;
    for (int x = x0; x < x1; ++x) Counts[frame.Pixels[row + x]] = 0;
  }
  return best;
}

// Screen pixels [first, last) covered by dot i of n; at least one.
void Span(int i, int n, int size, int& first, int& last) {
  first = i * size / n;
  last = (i + 1) * size / n;
  if (last <= first) last = first + 1;
  if (last > size) {
    last = size;
    first = size - 1;
  }
}

// The cell's two colours: the highest-ranked of its dots in front, the next
// behind; dots of a third colour fall to the one behind.
void Compose(const Picture& picture, Cell& cell, const std::uint8_t* dots, int n) {
  std::uint8_t colors[4];
  int counts[4], distinct = 0;
  cell.Lit = 0;
  cell.Line = false;
  for (int k = 0; k < n; ++k) {
    if (dots[k] != 0) cell.Lit = static_cast<std::uint8_t>(cell.Lit | 1 << k);
    if (picture.Role[dots[k]] == ColorRole::Line) cell.Line = true;
    int i = 0;
    while (i < distinct && colors[i] != dots[k]) ++i;
    if (i == distinct) {
      colors[distinct] = dots[k];
      counts[distinct++] = 0;
    }
    ++counts[i];
  }
  auto better = [&](int a, int b) {
    const int ra = Rank(picture, colors[a]), rb = Rank(picture, colors[b]);
    return ra != rb ? ra > rb : counts[a] > counts[b];
  };
  int front = 0;
  for (int i = 1; i < distinct; ++i)
    if (better(i, front)) front = i;
  int back = -1;
  for (int i = 0; i < distinct; ++i)
    if (i != front && (back < 0 || better(i, back))) back = i;
  cell.Fg = colors[front];
  cell.Bg = back < 0 ? 0 : colors[back];
  cell.Pattern = 0;
  if (cell.Fg == 0) return;
  for (int k = 0; k < n; ++k)
    if (dots[k] == cell.Fg) cell.Pattern = static_cast<std::uint8_t>(cell.Pattern | 1 << k);
}

// Quadrant blocks by their dots: bit 0 top left, 1 top right, 2 bottom left,
// 3 bottom right.
constexpr const char* Quadrant[16] = {
    " ",            "\xe2\x96\x98", "\xe2\x96\x9d", "\xe2\x96\x80", "\xe2\x96\x96", "\xe2\x96\x8c",
    "\xe2\x96\x9e", "\xe2\x96\x9b", "\xe2\x96\x97", "\xe2\x96\x9a", "\xe2\x96\x90", "\xe2\x96\x9c",
    "\xe2\x96\x84", "\xe2\x96\x99", "\xe2\x96\x9f", "\xe2\x96\x88",
};
// Half blocks: bit 0 the upper half, 1 the lower.
constexpr const char* HalfBlock[4] = {" ", "\xe2\x96\x80", "\xe2\x96\x84", "\xe2\x96\x88"};
// The quadrants as near as printable ASCII comes.
constexpr char AsciiQuadrant[17] = " '`\",[/F.\\]7_LJ#";
constexpr const char LineSymbol[] = "\xe2\x80\xa2";  // a bullet
constexpr char AsciiLineSymbol = '*';

// The picture's dots in the cells of g, and its texts; the number of the
// title and captions that had to be written over the drawing.
int Lay(const Picture& picture, const Geometry& g, CellStyle style) {
  const FrameView& frame = picture.Frame;
  const int across = style.Symbols == CellSymbols::HalfBlocks ? 1 : 2, down = 2;
  for (int row = 0; row < g.TermRows; ++row)
    for (int column = 0; column < g.TermColumns; ++column) Cells[row][column] = {};
  for (int row = 0; row < g.Rows; ++row) {
    int ys[2][2];
    for (int j = 0; j < down; ++j) Span(down * row + j, down * g.Rows, frame.Height, ys[j][0], ys[j][1]);
    for (int column = 0; column < g.Columns; ++column) {
      std::uint8_t dots[4];
      for (int i = 0; i < across; ++i) {
        int x0, x1;
        Span(across * column + i, across * g.Columns, frame.Width, x0, x1);
        for (int j = 0; j < down; ++j) dots[across * j + i] = Dot(picture, x0, x1, ys[j][0], ys[j][1]);
      }
      Cell& cell = Cells[g.Top + row][g.Left + column];
      cell.InPicture = true;
      Compose(picture, cell, dots, across * down);
    }
  }
  return LayoutTexts(g, picture);
}

// ---- Output ----------------------------------------------------------------

constexpr std::int64_t DefaultColor = -1;
std::int64_t ShownFg, ShownBg;

void SetColors(std::int64_t fg, std::int64_t bg, TermColors colors) {
  if (colors == TermColors::Mono) return;
  auto put = [&](bool background, std::int64_t value) {
    if (value == DefaultColor) {
      Put(background ? "\x1b[49m" : "\x1b[39m");
      return;
    }
    const std::uint32_t rgb = static_cast<std::uint32_t>(value);
    if (colors == TermColors::TrueColor) {
      PutF("\x1b[%d;2;%d;%d;%dm", background ? 48 : 38, Red(rgb), Green(rgb), Blue(rgb));
    } else {
      PutF("\x1b[%d;5;%dm", background ? 48 : 38, static_cast<int>(Xterm256(rgb)));
    }
  };
  if (fg != ShownFg) put(false, fg);
  if (bg != ShownBg) put(true, bg);
  ShownFg = fg;
  ShownBg = bg;
}

bool Empty(const Cell& c) { return !c.InPicture && c.Text == 0; }

void PutCell(const Picture& picture, const Cell& c, CellStyle style) {
  const bool ascii = style.Symbols == CellSymbols::Ascii;
  if (c.Text != 0) {
    SetColors(picture.Rgb[c.TextColor], c.InPicture ? picture.Rgb[0] : DefaultColor, style.Colors);
    PutChar(c.Text);
    return;
  }
  if (!c.InPicture) {
    SetColors(DefaultColor, DefaultColor, style.Colors);
    PutChar(' ');
    return;
  }
  std::uint8_t dots = c.Pattern;
  if (style.Colors == TermColors::Mono) {
    if (c.Line) {
      if (ascii) PutChar(AsciiLineSymbol);
      else Put(LineSymbol);
      return;
    }
    dots = c.Lit;
  } else if (dots == 0) {
    SetColors(ShownFg, picture.Rgb[c.Bg], style.Colors);
  } else if (ascii && dots == 15) {
    // A whole cell of one colour is a blank on that colour.
    SetColors(ShownFg, picture.Rgb[c.Fg], style.Colors);
    dots = 0;
  } else {
    SetColors(picture.Rgb[c.Fg], picture.Rgb[c.Bg], style.Colors);
  }
  if (style.Symbols == CellSymbols::HalfBlocks) Put(HalfBlock[dots & 3]);
  else if (ascii) PutChar(AsciiQuadrant[dots & 15]);
  else Put(Quadrant[dots & 15]);
}

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

TermColors TermColorsFrom(const char* colorTerm, const char* noColor) {
  if (noColor != nullptr && noColor[0] != '\0') return TermColors::Mono;
  if (colorTerm != nullptr && (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0))
    return TermColors::TrueColor;
  return TermColors::Palette256;
}

std::uint8_t Xterm256(std::uint32_t rgb) {
  static constexpr int Levels[6] = {0, 95, 135, 175, 215, 255};
  auto nearestLevel = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(Levels[i] - v) < std::abs(Levels[best] - v)) best = i;
    return best;
  };
  int r = Red(rgb), g = Green(rgb), b = Blue(rgb);
  int ri = nearestLevel(r), gi = nearestLevel(g), bi = nearestLevel(b);
  auto square = [](int v) { return v * v; };
  int cubeDistance = square(Levels[ri] - r) + square(Levels[gi] - g) + square(Levels[bi] - b);
  // The grey ramp 232..255 runs from 8 to 238 in steps of 10.
  int mean = (r + g + b) / 3;
  int grey = mean < 8 ? 0 : mean > 238 ? 23 : (mean - 8 + 5) / 10;
  int level = 8 + 10 * grey;
  int greyDistance = square(level - r) + square(level - g) + square(level - b);
  if (greyDistance < cubeDistance) return static_cast<std::uint8_t>(232 + grey);
  return static_cast<std::uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

CellSymbols CellSymbolsFrom(const char* term, const char* lcAll, const char* lcCtype, const char* lang) {
  const char* locale = lcAll != nullptr && lcAll[0] != '\0'       ? lcAll
                       : lcCtype != nullptr && lcCtype[0] != '\0' ? lcCtype
                                                                  : lang;
  bool utf8 = false;
  if (locale != nullptr) {
    // "UTF-8" or "utf8", in any case, as the codeset of the locale's name.
    char folded[64];
    std::size_t n = 0;
    for (const char* p = locale; *p != '\0' && n < sizeof folded - 1; ++p)
      if (*p != '-') folded[n++] = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    folded[n] = '\0';
    utf8 = std::strstr(folded, "utf8") != nullptr;
  }
  if (!utf8) return CellSymbols::Ascii;
  if (term != nullptr && std::strncmp(term, "linux", 5) == 0) return CellSymbols::HalfBlocks;
  return CellSymbols::Quadrants;
}

bool DumbTerminal(const char* term) { return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0; }

CellArea FitCells(int termColumns, int termRows) {
  // Width : height = 4 : 3 with a cell twice as high as wide.
  int rows = termRows < MaxRows ? termRows : MaxRows;
  if (termColumns * 3 / 8 < rows) rows = termColumns * 3 / 8;
  if (rows < 1) rows = 1;
  int columns = (rows * 8 + 1) / 3;
  if (columns > termColumns) columns = termColumns;
  if (columns > MaxColumns) columns = MaxColumns;
  if (columns < 1) columns = 1;
  return {columns, rows};
}

void DrawCells(int fd, const Picture& picture, int termColumns, int termRows, CellStyle style) {
  const FrameView& frame = picture.Frame;
  termColumns = std::clamp(termColumns, 1, MaxColumns);
  termRows = std::clamp(termRows, 1, MaxRows);
  MaskTexts(picture);
  // Where the title or a caption would have to cover the drawing (the title
  // on the frame's top line, at 80x25), the picture gives up a row at the top
  // or the bottom for it, the 4:3 shape kept.
  auto within = [&](int top, int bottom) {
    const int rows = termRows - top - bottom;
    const CellArea area = FitCells(termColumns, rows);
    return Geometry{(termColumns - area.Columns) / 2, top + (rows - area.Rows) / 2, area.Columns, area.Rows,
                    frame.Width, frame.Height, termColumns, termRows};
  };
  static constexpr int Margins[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  bool clear = false;
  for (const auto& m : Margins)
    if (termRows - m[0] - m[1] >= 1 && Lay(picture, within(m[0], m[1]), style) == 0) {
      clear = true;
      break;
    }
  // No margin helps: the whole terminal, those texts over the drawing.
  if (!clear) Lay(picture, within(0, 0), style);

  Begin(fd);
  ShownFg = ShownBg = DefaultColor;
  if (!style.Plain) Put("\x1b[0m\x1b[2J");
  bool started = false;
  int blankRows = 0;
  for (int row = 0; row < termRows; ++row) {
    int first = 0, last = termColumns - 1;
    while (first <= last && Empty(Cells[row][first])) ++first;
    while (last >= first && Empty(Cells[row][last])) --last;
    if (style.Plain) {
      // Lines of text from the first that holds anything to the last.
      if (first > last) {
        if (started) ++blankRows;
        continue;
      }
      // Blank cells of the picture at the end of a line are left out.
      while (last >= first && Cells[row][last].Text == 0 && Cells[row][last].Lit == 0) --last;
      if (started) ++blankRows;
      for (; blankRows > 0; --blankRows) Put("\r\n");
      started = true;
      if (first > last) continue;
      for (int column = 0; column < first; ++column) PutChar(' ');
      for (int column = first; column <= last; ++column) PutCell(picture, Cells[row][column], style);
      continue;
    }
    if (first > last) continue;
    PutF("\x1b[%d;%dH", row + 1, first + 1);
    for (int column = first; column <= last; ++column) PutCell(picture, Cells[row][column], style);
  }
  if (!style.Plain) Put("\x1b[0m");
  FlushOut();
}

void DrawSixel(int fd, const Picture& picture) {
  const FrameView& frame = picture.Frame;
  Begin(fd);
  // Raster attributes: square pixels and the image size.
  PutF("\x1bPq\"1;1;%d;%d", static_cast<int>(frame.Width), static_cast<int>(frame.Height));
  for (int c = 0; c < frame.Colors; ++c) {
    std::uint32_t rgb = picture.Rgb[c];
    // Sixel colours are whole per cents: the nearest one to each channel.
    auto percent = [](int level) { return (level * 200 + 255) / 510; };
    PutF("#%d;2;%d;%d;%d", c, percent(Red(rgb)), percent(Green(rgb)), percent(Blue(rgb)));
  }
  for (int band = 0; band < frame.Height; band += 6) {
    int bandEnd = band + 6 < frame.Height ? band + 6 : frame.Height;
    bool present[256] = {};
    for (int y = band; y < bandEnd; ++y)
      for (int x = 0; x < frame.Width; ++x) present[frame.Pixels[y * frame.Width + x]] = true;
    bool first = true;
    for (int c = 0; c < 256; ++c) {
      if (!present[c]) continue;
      if (!first) PutChar('$');
      first = false;
      PutF("#%d", c);
      char run = 0;
      int runLength = 0;
      auto flushRun = [&] {
        if (runLength >= 4) {
          PutF("!%d%c", runLength, run);
        } else {
          for (int i = 0; i < runLength; ++i) PutChar(run);
        }
      };
      for (int x = 0; x < frame.Width; ++x) {
        int bits = 0;
        for (int y = band; y < bandEnd; ++y)
          if (frame.Pixels[y * frame.Width + x] == c) bits |= 1 << (y - band);
        char sixel = static_cast<char>('?' + bits);
        if (sixel != run) {
          flushRun();
          run = sixel;
          runLength = 0;
        }
        ++runLength;
      }
      flushRun();
    }
    PutChar('-');
  }
  Put("\x1b\\");
  FlushOut();
}

void DrawKitty(int fd, const Picture& picture) {
  const FrameView& frame = picture.Frame;
  const long total = static_cast<long>(frame.Width) * frame.Height * 3;
  auto byteAt = [&](long i) {
    std::uint32_t rgb = picture.Rgb[frame.Pixels[i / 3]];
    return static_cast<std::uint32_t>(rgb >> (16 - 8 * (i % 3))) & 0xFF;
  };
  // The image travels in chunks of 4096 base64 characters (3072 bytes).
  constexpr long ChunkBytes = 3072;
  Begin(fd);
  for (long start = 0; start < total; start += ChunkBytes) {
    long end = start + ChunkBytes < total ? start + ChunkBytes : total;
    int more = end < total ? 1 : 0;
    if (start == 0) {
      PutF("\x1b_Ga=T,f=24,s=%d,v=%d,q=2,m=%d;", static_cast<int>(frame.Width), static_cast<int>(frame.Height),
           more);
    } else {
      PutF("\x1b_Gm=%d;", more);
    }
    for (long i = start; i < end; i += 3) {
      std::uint32_t group = byteAt(i) << 16;
      if (i + 1 < end) group |= byteAt(i + 1) << 8;
      if (i + 2 < end) group |= byteAt(i + 2);
      PutChar(Base64Digits[(group >> 18) & 63]);
      PutChar(Base64Digits[(group >> 12) & 63]);
      PutChar(i + 1 < end ? Base64Digits[(group >> 6) & 63] : '=');
      PutChar(i + 2 < end ? Base64Digits[group & 63] : '=');
    }
    Put("\x1b\\");
  }
  FlushOut();
}
