// The presenters: the ways the graphics screen can be shown while the program
// waits for the key that ends graphics mode. present.cpp picks one; each keeps
// its own state (a window, the terminal's alternate screen) in its .cpp.
#pragma once
#include <cstdint>

#include "device/framebuffer.h"

/// The screen to show, with the colours its indices stand for (0xRRGGBB).
struct Picture {
  FrameView Frame;
  std::uint32_t Rgb[256];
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

/// Cells of the largest 4:3 picture of square half-block pixels (two a cell,
/// one above the other) that fits a terminal of the given size.
struct CellArea {
  int Columns, Rows;
};
CellArea FitHalfBlocks(int termColumns, int termRows);
/// The picture centred on the terminal in half blocks; a thin line survives
/// the shrinking: each cell pixel shows the commonest non-background colour
/// of the screen pixels it covers.
void DrawHalfBlocks(int fd, const Picture& picture, int termColumns, int termRows, TermColors colors);
/// The exact pixels at the cursor, as a sixel image or a kitty graphics image.
void DrawSixel(int fd, const Picture& picture);
void DrawKitty(int fd, const Picture& picture);
