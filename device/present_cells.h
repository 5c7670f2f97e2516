// The cell picture of the terminal presenter, shared by the renderer of its
// dots and colours (present_render.cpp) and the placement of its texts
// (present_cell_texts.cpp): one Cell for each character cell of the terminal.
#pragma once
#include <cstdint>

#include "device/presenter.h"

namespace cellpicture {

constexpr int MaxColumns = 512, MaxRows = 256;

struct Cell {
  bool InPicture;
  std::uint8_t Fg, Bg;   // colour indices
  std::uint8_t Pattern;  // the dots shown in Fg: bit 2 j + i is dot (i, j)
  std::uint8_t Lit;      // the dots not of the background
  bool Line;             // a dot of a line's colour
  char Text;             // a character of a text, 0 for none
  std::uint8_t TextColor;
};
extern Cell Cells[MaxRows][MaxColumns];

/// Where the picture stands on the terminal, in cells and in pixels.
struct Geometry {
  int Left, Top, Columns, Rows;  // the picture's cells on the terminal
  int Width, Height;             // its pixels
  int TermColumns, TermRows;
  int ColumnOf(int x) const { return Left + x * Columns / Width; }
  int RowOf(int y) const { return Top + y * Rows / Height; }
};

/// Writes the picture's texts into Cells, each where it stands in the picture
/// or as near as there is room: the title and the captions first, then the
/// rows of labels, then the vertical captions. Returns how many of the title
/// and captions found no free place.
int LayoutTexts(const Geometry& g, const Picture& picture);

}  // namespace cellpicture
