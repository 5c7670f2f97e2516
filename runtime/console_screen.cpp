// The text screen model: 80x25 characters, the cursor's column and row, and
// which rows changed since the terminal face last drew them. Text goes in as
// on the old screen: carriage return, line feed (at the last row the screen
// scrolls up), backspace, bell, and a character that fills the last column
// wraps to the next line. The model knows no face: the plain face ignores it
// but for the cursor, the terminal face draws it.
#include <cstdint>
#include <cstring>

#include "runtime/console.h"
#include "runtime/console_parts.h"

namespace textconsole {

char Screen[Rows][Columns];
bool DirtyRow[Rows];
int CursorX = 1, CursorY = 1;
bool ScreenPending;
int TextModeColumns = 80;

void MarkAllDirty() {
  for (bool& dirty : DirtyRow) dirty = true;
  ScreenPending = true;
}

void ClearModel() {
  std::memset(Screen, ' ', sizeof Screen);
  for (bool& dirty : DirtyRow) dirty = false;
  CursorX = 1;
  CursorY = 1;
  ScreenPending = true;
}

namespace {

void LineFeed() {
  if (CursorY < Rows) {
    ++CursorY;
    return;
  }
  std::memmove(Screen[0], Screen[1], (Rows - 1) * Columns);
  std::memset(Screen[Rows - 1], ' ', Columns);
  MarkAllDirty();
}

}  // namespace

void ModelChar(char c) {
  switch (c) {
    case '\r':
      CursorX = 1;
      break;
    case '\n':
      LineFeed();
      break;
    case '\b':
      if (CursorX > 1) --CursorX;
      break;
    case '\a':
      break;
    default:
      Screen[CursorY - 1][CursorX - 1] = c;
      DirtyRow[CursorY - 1] = true;
      if (++CursorX > Columns) {
        CursorX = 1;
        LineFeed();
      }
  }
  ScreenPending = true;
}

// The cell before the cursor becomes blank and the cursor goes there, back
// over a line wrap if need be.
void ModelErase() {
  if (CursorX > 1) {
    --CursorX;
  } else if (CursorY > 1) {
    --CursorY;
    CursorX = Columns;
  } else {
    return;
  }
  Screen[CursorY - 1][CursorX - 1] = ' ';
  DirtyRow[CursorY - 1] = true;
  ScreenPending = true;
}

void ModelText(std::string_view text) {
  for (char c : text) ModelChar(c);
}

// As the displays one by one would leave the model: away from the last row
// they all stand on the cursor's row, each over the one before, and the last
// (the longest) covers every cell any of them wrote; on the last row each
// line end scrolls, so every display gets a row of its own, the first on what
// was the last row, the others on the blank rows the scrolls brought in, and
// only the last 24 stay on the screen.
void ModelInPlace(std::string_view lines, int count) {
  if (count <= 0) return;
  std::size_t end = lines.size() - 1;  // the '\n' of the last text
  auto previousText = [&lines, &end] {
    const std::size_t begin = end == 0 ? 0 : lines.rfind('\n', end - 1) + 1;  // npos + 1 is 0
    const std::string_view text = lines.substr(begin, end - begin);
    end = begin - 1;
    return text;
  };
  if (CursorY < Rows) {
    const std::string_view last = previousText();
    std::memcpy(&Screen[CursorY - 1][CursorX - 1], last.data(), last.size());
    DirtyRow[CursorY - 1] = true;
  } else {
    const int shift = count < Rows ? count : Rows;
    if (shift < Rows) std::memmove(Screen[0], Screen[shift], static_cast<std::size_t>(Rows - shift) * Columns);
    std::memset(Screen[Rows - shift], ' ', static_cast<std::size_t>(shift) * Columns);
    const int kept = count < Rows - 1 ? count : Rows - 1;
    for (int up = 1; up <= kept; ++up) {
      const std::string_view text = previousText();
      std::memcpy(&Screen[Rows - 1 - up][CursorX - 1], text.data(), text.size());
    }
    MarkAllDirty();
  }
  ScreenPending = true;
}

void VideoService(Registers& registers) {
  if ((registers.AX >> 8) == 0x0f) {
    int columns = TextModeColumns > 255 ? 255 : TextModeColumns;
    registers.AX = static_cast<std::uint16_t>((columns << 8) | 3);
    registers.BX &= 0x00ff;  // display page 0
  }
}

}  // namespace textconsole

using namespace textconsole;

int WhereX() { return CursorX; }
int WhereY() { return CursorY; }

char ScreenChar(int column, int row) {
  if (column < 1 || column > Columns || row < 1 || row > Rows) return ' ';
  return Screen[row - 1][column - 1];
}

int TextColumns() { return TextModeColumns; }
