#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "device/graph.h"
#include "device/presenter.h"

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

constexpr int MaxColumns = 512, MaxRows = 256;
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

struct Cell {
  bool InPicture;
  std::uint8_t Fg, Bg;   // colour indices
  std::uint8_t Pattern;  // the dots shown in Fg: bit 2 j + i is dot (i, j)
  std::uint8_t Lit;      // the dots not of the background
  bool Line;             // a dot of a line's colour
  char Text;             // a character of a text, 0 for none
  std::uint8_t TextColor;
};
Cell Cells[MaxRows][MaxColumns];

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

// ---- The texts -----------------------------------------------------------

struct Placed {
  int Index;           // into the picture's texts
  int First, Length;   // of the string, blanks at both ends dropped
  int InkA, InkB;      // the pixels of that part along its line (x or y)
  int Across;          // the pixel of its middle across its line
  bool Vertical;       // as drawn
  int Group;           // texts of one row of labels share a group
  bool Shown;
  bool Column;         // written as a column of characters
  int Row, Col;        // the cell of its first character
};
Placed Items[MaxDrawnTexts];
int ItemCount;

struct Geometry {
  int Left, Top, Columns, Rows;  // the picture's cells on the terminal
  int Width, Height;             // its pixels
  int TermColumns, TermRows;
  int ColumnOf(int x) const { return Left + x * Columns / Width; }
  int RowOf(int y) const { return Top + y * Rows / Height; }
};

void PrepareTexts(const Picture& picture) {
  ItemCount = 0;
  for (int i = 0; i < picture.TextCount; ++i) {
    const DrawnText& t = picture.Texts[i];
    std::string_view text = t.Text.View();
    const int n = static_cast<int>(text.size());
    int first = 0, last = n;
    while (first < last && text[first] == ' ') ++first;
    while (last > first && text[last - 1] == ' ') --last;
    if (first == last) continue;
    Placed& p = Items[ItemCount++];
    p = {};
    p.Index = i;
    p.First = first;
    p.Length = last - first;
    p.Vertical = t.Direction != HorizDir;
    // The glyphs share the box evenly; vertical text starts at the bottom.
    if (!p.Vertical) {
      const int size = t.Right - t.Left + 1;
      p.InkA = t.Left + size * first / n;
      p.InkB = t.Left + size * last / n - 1;
      p.Across = (t.Top + t.Bottom) / 2;
    } else {
      const int size = t.Bottom - t.Top + 1;
      p.InkA = t.Bottom + 1 - size * last / n;
      p.InkB = t.Bottom - size * first / n;
      p.Across = (t.Left + t.Right) / 2;
    }
    p.Group = -1;
  }
  // Labels of one axis: the same direction and colour, and one edge in common
  // (tick labels end at the same column, or hang from the same row).
  int groups = 0;
  for (int a = 0; a < ItemCount; ++a) {
    if (Items[a].Group >= 0) continue;
    const DrawnText& ta = picture.Texts[Items[a].Index];
    for (int b = a + 1; b < ItemCount; ++b) {
      const DrawnText& tb = picture.Texts[Items[b].Index];
      if (Items[b].Group >= 0 || tb.Direction != ta.Direction || tb.Color != ta.Color) continue;
      const bool shared = ta.Direction == HorizDir ? tb.Right == ta.Right : tb.Top == ta.Top;
      if (!shared) continue;
      if (Items[a].Group < 0) Items[a].Group = groups++;
      Items[b].Group = Items[a].Group;
    }
  }
}

// Where item p would stand without moving: its first cell, and its cells
// running down (a column) or right.
void Anchor(const Geometry& g, Placed& p) {
  const int n = p.Length;
  if (p.Column) {
    p.Col = g.ColumnOf(p.Across);
    // A row of labels hangs from its axis; a single text is centred.
    p.Row = p.Group >= 0 ? g.RowOf(p.InkA) : g.RowOf((p.InkA + p.InkB) / 2) - (n - 1) / 2;
  } else if (!p.Vertical) {
    p.Row = g.RowOf(p.Across);
    // Labels of a row end where their pixels end (they are right-aligned).
    p.Col = p.Group >= 0 ? g.ColumnOf(p.InkB) - n + 1 : g.ColumnOf((p.InkA + p.InkB) / 2) - (n - 1) / 2;
  } else {
    // A vertical text written across: centred on its column, at its top.
    p.Row = g.RowOf(p.InkA);
    p.Col = g.ColumnOf(p.Across) - (n - 1) / 2;
  }
}

bool Free(const Geometry& g, int row, int col, bool overGraphics) {
  if (row < 0 || col < 0 || row >= g.TermRows || col >= g.TermColumns) return false;
  const Cell& c = Cells[row][col];
  if (c.Text != 0) return false;
  return overGraphics || !c.InPicture || c.Lit == 0;
}

bool TextAt(const Geometry& g, int row, int col) {
  return row >= 0 && col >= 0 && row < g.TermRows && col < g.TermColumns && Cells[row][col].Text != 0;
}

// Free cells, and a blank between it and any text beside it in a line, so
// that two texts never read as one word.
bool Fits(const Geometry& g, const Placed& p, int row, int col, bool overGraphics) {
  for (int k = 0; k < p.Length; ++k) {
    const int r = p.Column ? row + k : row, c = p.Column ? col : col + k;
    if (!Free(g, r, c, overGraphics)) return false;
    if ((p.Column || k == 0) && TextAt(g, r, c - 1)) return false;
    if ((p.Column || k == p.Length - 1) && TextAt(g, r, c + 1)) return false;
  }
  return true;
}

// The moves tried for a text, nearest first: along its line (a), then out
// (o) away from the middle of the picture, an outward step counting as two
// along.
struct Move {
  int A, O;
};
constexpr int MostOut = 4;
Move Moves[(MostOut + 1) * (2 * 256 + 1)];
int MoveCount(int along, int mostOut) {
  int n = 0;
  for (int cost = 0; cost <= along + 2 * mostOut; ++cost)
    for (int out = 0; out <= mostOut; ++out) {
      const int shift = cost - 2 * out;
      if (shift < 0 || shift > along) continue;
      Moves[n++] = {-shift, out};
      if (shift != 0) Moves[n++] = {shift, out};
    }
  return n;
}

int Away(const Geometry& g, const Placed& p) {
  return p.Column ? (p.Col < g.Left + g.Columns / 2 ? -1 : 1) : (p.Row < g.Top + g.Rows / 2 ? -1 : 1);
}

bool FitsMoved(const Geometry& g, const Placed& p, Move m, bool overGraphics) {
  const int o = Away(g, p) * m.O;
  return Fits(g, p, p.Row + (p.Column ? m.A : o), p.Col + (p.Column ? o : m.A), overGraphics);
}

void Apply(const Geometry& g, Placed& p, Move m) {
  const int o = Away(g, p) * m.O;
  p.Row += p.Column ? m.A : o;
  p.Col += p.Column ? o : m.A;
}

// Moves p to the nearest place where it covers neither a drawn cell nor
// another text (or, with overGraphics, no other text). A label moves little,
// so it stays by its tick; a single text may go along as far as its length.
bool Place(const Geometry& g, Placed& p, bool overGraphics) {
  const int n = p.Group >= 0 ? MoveCount(2, 2) : MoveCount(p.Length, MostOut);
  for (int i = 0; i < n; ++i)
    if (FitsMoved(g, p, Moves[i], overGraphics)) {
      Apply(g, p, Moves[i]);
      return true;
    }
  return false;
}

void Write(const Picture& picture, const Placed& p) {
  const DrawnText& t = picture.Texts[p.Index];
  for (int k = 0; k < p.Length; ++k) {
    Cell& c = Cells[p.Column ? p.Row + k : p.Row][p.Column ? p.Col : p.Col + k];
    const unsigned char ch = static_cast<unsigned char>(t.Text[static_cast<std::size_t>(p.First + k)]);
    c.Text = ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
    c.TextColor = t.Color;
  }
}

// Two labels of a row too close to read apart: they share cells, or stand in
// one line with no blank between them.
bool Crowded(const Placed& a, const Placed& b) {
  if (!a.Column) return a.Row == b.Row && a.Col <= b.Col + b.Length && b.Col <= a.Col + a.Length;
  // Columns side by side would read across as words.
  const int apart = a.Col > b.Col ? a.Col - b.Col : b.Col - a.Col;
  return apart <= 1 && a.Row <= b.Row + b.Length && b.Row <= a.Row + a.Length;
}

// The labels of one group in order along their axis, each shown or not.
int Members[MaxDrawnTexts];

void LayoutGroup(const Geometry& g, const Picture& picture, int group) {
  int n = 0;
  for (int i = 0; i < ItemCount; ++i)
    if (Items[i].Group == group) Members[n++] = i;
  const bool vertical = Items[Members[0]].Vertical;
  // Written as columns where every label fits as one; else across.
  for (int attempt = vertical ? 0 : 1; attempt < 2; ++attempt) {
    const bool column = vertical && attempt == 0;
    for (int k = 0; k < n; ++k) {
      Items[Members[k]].Column = column;
      Anchor(g, Items[Members[k]]);
    }
    // Along the axis: by column for a row of labels, by row for a column.
    const bool byColumn = column || vertical;
    for (int k = 1; k < n; ++k)
      for (int j = k; j > 0; --j) {
        const Placed& a = Items[Members[j - 1]];
        const Placed& b = Items[Members[j]];
        if (byColumn ? b.Col < a.Col : b.Row > a.Row) std::swap(Members[j - 1], Members[j]);
      }
    int step = 1;
    for (bool crowded = true; crowded && step < n;) {
      crowded = false;
      for (int k = step; k < n && !crowded; k += step)
        crowded = Crowded(Items[Members[k - step]], Items[Members[k]]);
      if (crowded) step *= 2;
    }
    // One move for the whole row, so that the labels stay in line; labels
    // that hang from their ticks but are written across move only away from
    // the axis, each staying centred under its tick.
    const int moves = MoveCount(vertical && !column ? 0 : 2, 2);
    int chosen = -1;
    for (int i = 0; i < moves && chosen < 0; ++i) {
      bool all = true;
      for (int k = 0; k < n && all; k += step) all = FitsMoved(g, Items[Members[k]], Moves[i], false);
      if (all) chosen = i;
    }
    if (column && chosen < 0) continue;
    const Move move = chosen >= 0 ? Moves[chosen] : Move{0, 0};
    for (int k = 0; k < n; ++k) {
      Placed& p = Items[Members[k]];
      if (k % step != 0) continue;
      // Without a common place, each label that finds one of its own.
      if (chosen >= 0) Apply(g, p, move);
      p.Shown = chosen >= 0 || Place(g, p, false);
      if (p.Shown) Write(picture, p);
    }
    return;
  }
}

// Whether p found a free place; when none is left it is written over the
// drawing rather than lost.
bool PlaceSingle(const Geometry& g, const Picture& picture, Placed& p) {
  p.Column = p.Vertical;
  Anchor(g, p);
  Placed trial = p;
  const bool free = Place(g, trial, false);
  p.Shown = free || Place(g, trial, true);
  if (p.Shown) {
    p = trial;
    Write(picture, p);
  }
  return free;
}

// The title and the captions under the plot first, at their places; then
// the rows of labels, which must stay by their ticks; then the vertical
// captions, which give way to the labels beside them. The result: how many
// of the title and captions found no free place.
int LayoutTexts(const Geometry& g, const Picture& picture) {
  PrepareTexts(picture);
  int crowded = 0;
  for (int i = 0; i < ItemCount; ++i)
    if (Items[i].Group < 0 && !Items[i].Vertical && !PlaceSingle(g, picture, Items[i])) ++crowded;
  for (int group = 0;; ++group) {
    bool any = false;
    for (int i = 0; i < ItemCount && !any; ++i) any = Items[i].Group == group;
    if (!any) break;
    LayoutGroup(g, picture, group);
  }
  for (int i = 0; i < ItemCount; ++i)
    if (Items[i].Group < 0 && Items[i].Vertical && !PlaceSingle(g, picture, Items[i])) ++crowded;
  return crowded;
}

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
