// The texts of the cell picture written as characters near where they stand
// in the picture: each text keeps its place where its cells are free, moves a
// little where they are not, and a row of labels too dense for the cells keeps
// every other label.
#include <algorithm>
#include <string_view>

#include "device/graph.h"
#include "device/present_cells.h"

namespace cellpicture {
namespace {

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

}  // namespace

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

}  // namespace cellpicture
