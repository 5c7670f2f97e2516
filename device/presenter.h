// The presenters: the ways the graphics screen can be shown while the program
// waits for the key that ends graphics mode. present.cpp picks one; each keeps
// its own state (a window, the terminal's alternate screen) in its .cpp.
#pragma once
#include <cstdint>

#include "device/framebuffer.h"

/// The screen to show, with the colours its indices stand for (0xRRGGBB),
/// what each colour means, and the texts drawn on it.
struct Picture {
  FrameView Frame;
  std::uint32_t Rgb[256];
  ColorRole Role[256];
  const DrawnText* Texts;
  int TextCount;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  /// Shows picture, or false when it cannot be shown this way (Reason says why).
  virtual bool Show(const Picture& picture) = 0;
  /// Until a key is pressed in the presenter or on the console, or its window
  /// is closed. A presenter that took the terminal over gives it back here.
  virtual void WaitKey() = 0;
  /// Takes the picture away; nothing happens when nothing is shown.
  virtual void Close() = 0;
  virtual const char* Reason() const = 0;
};

/// windowed: a resizable window instead of the whole screen.
Presenter& WindowPresenter(bool windowed);
Presenter& TerminalPresenter();

// Drawing on a terminal (present_render.cpp). Output goes to fd through a
// buffer; nothing is allocated.
enum class TermColors { Mono, Palette256, TrueColor };

/// NO_COLOR set: Mono; COLORTERM truecolor or 24bit: TrueColor; else 256.
TermColors TermColorsFrom(const char* colorTerm, const char* noColor);
/// The xterm 256-colour index nearest to 0xRRGGBB (colour cube or grey ramp).
std::uint8_t Xterm256(std::uint32_t rgb);

/// Symbols a cell is drawn with: 2 x 2 dots a cell (quadrant blocks), 1 x 2
/// (half blocks, which every terminal font with block elements has), or
/// printable ASCII where the locale is not UTF-8.
enum class CellSymbols { Quadrants, HalfBlocks, Ascii };
/// Quadrants by default; half blocks on the Linux console, whose fonts lack
/// the quadrants; ASCII unless the locale (LC_ALL, LC_CTYPE, LANG, the
/// first one set) names UTF-8.
CellSymbols CellSymbolsFrom(const char* term, const char* lcAll, const char* lcCtype, const char* lang);
/// TERM unset, empty or "dumb": no cursor movement, colours or screens.
bool DumbTerminal(const char* term);

struct CellStyle {
  TermColors Colors;
  CellSymbols Symbols;
  bool Plain;  ///< lines of plain text, nothing but the characters (a dumb terminal)
};

/// Cells of the largest 4:3 picture that fits a terminal of the given size,
/// a cell being twice as high as it is wide.
struct CellArea {
  int Columns, Rows;
};
CellArea FitCells(int termColumns, int termRows);
/// The picture centred on the terminal in character cells. Each dot of a cell
/// takes the colour of highest role among the screen pixels it covers, and a
/// cell's two colours are the highest-ranked of its dots, so a line one pixel
/// wide stays a line of its own colour, over the area it crosses. The texts
/// are written as characters near where they stand (vertical ones as a column
/// read downward), moved off lines and each other, and a row of tick labels
/// too dense for the cells keeps every other one; where the title or a caption
/// finds no free cell the picture gives up a row at the top or bottom to it.
/// Without colour a line (ColorRole::Line) is shown by a symbol of its own.
/// Plain: lines of text from the cursor on, nothing but the characters.
void DrawCells(int fd, const Picture& picture, int termColumns, int termRows, CellStyle style);
/// The exact pixels at the cursor, as a sixel image or a kitty graphics image.
void DrawSixel(int fd, const Picture& picture);
void DrawKitty(int fd, const Picture& picture);
