// The graphics device: the classic palette display modes, drawn into an
// in-memory framebuffer of colour indices. Coordinates are pixels relative to
// the current viewport, x to the right and y downward. A drawing or text
// operation before InitGraph writes "BGI Error: Graphics not initialized (use
// InitGraph)" on standard output and ends the program with exit code 1 (the
// stop hooks run first); every operation from GetMaxX on counts as one, GetMaxX
// and GetMaxY too, as there is no screen to measure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/shortstring.h"

// Drivers, by their documented numbers.
constexpr std::int16_t Detect = 0, CGA = 1, MCGA = 2, EGA = 3, EGA64 = 4, EGAMono = 5,
                       IBM8514 = 6, HercMono = 7, ATT400 = 8, VGA = 9, PC3270 = 10;

// GraphResult codes.
constexpr std::int16_t grOk = 0, grNoInitGraph = -1, grNotDetected = -2, grFileNotFound = -3,
                       grInvalidDriver = -4, grNoLoadMem = -5, grFontNotFound = -8,
                       grInvalidMode = -10, grError = -11, grIOerror = -12, grInvalidFont = -13,
                       grInvalidFontNum = -14, grInvalidVersion = -18;

// Fonts, directions, fill patterns.
constexpr std::uint16_t DefaultFont = 0, TriplexFont = 1, SmallFont = 2, SansSerifFont = 3,
                        GothicFont = 4;
constexpr std::uint16_t HorizDir = 0, VertDir = 1;
constexpr std::uint16_t EmptyFill = 0, SolidFill = 1, SlashFill = 4;
constexpr std::uint16_t LeftText = 0, TopText = 2;  ///< the only justification

struct TextSettingsType {
  std::uint16_t Font, Direction, CharSize, Horiz, Vert;
};

/// Start-up of the device module; also brings back the load-time state (no
/// driver or font registered, not initialised, no error pending) for tests.
/// The mode listener (framebuffer.h) is kept.
void InitGraphDevice();

/// The file an unregistered driver is read from, in InitGraph's path:
/// "cga.vhd" (1, 2), "egavga.vhd" (3, 4, 5, 9), "ibm8514.vhd" (6),
/// "herc.vhd" (7), "att400.vhd" (8), "pc3270.vhd" (10); "" for other numbers.
const char* DriverFileName(std::int16_t driver);

/// Take a driver or stroked-font image (device/images.h) in memory, checked
/// completely first. Result: the first driver served or the font number, or
/// a negative GraphResult code (also recorded). A font image must outlive its
/// use; a driver's mode table is copied.
std::int16_t RegisterBGIdriver(const std::uint8_t* image, std::size_t size);
std::int16_t RegisterBGIfont(const std::uint8_t* image, std::size_t size);
/// RegisterBGIfont for an image whose bytes never change while the program
/// runs (one linked into it): checked only the first time it is registered.
std::int16_t RegisterConstantBGIfont(const std::uint8_t* image, std::size_t size);

/// driver 0 detects (VGA, mode 2 here) and writes both back; on failure driver
/// becomes the negative error code (-3 no such file, -4 damaged file or
/// unknown driver, -18 wrong format version, -10 mode not in the driver's
/// table). An unregistered driver is read from its file in path (empty: the
/// current folder). Entering a mode clears the screen and resets the drawing
/// settings as SetGraphMode does.
void InitGraph(std::int16_t& driver, std::int16_t& mode, const ShortString& path);
/// The last error code, 0 for none; reading it clears it.
std::int16_t GraphResult();
/// Not initialised: records -1 and returns it.
std::int16_t GetGraphMode();
/// Switches to mode, clears the screen and resets every drawing setting:
/// viewport the whole screen with clipping, colour and fill colour the mode's
/// highest colour number (its white), fill solid, font 0 size 1 horizontal,
/// justification left and top. Not initialised: records -1; a mode the driver
/// lacks: records -10; in both cases nothing else changes.
void SetGraphMode(std::int16_t mode);
/// Not initialised: only records -1.
void CloseGraph();

std::int16_t GetMaxX();
std::int16_t GetMaxY();

void SetColor(std::uint16_t color);
std::uint16_t GetColor();
/// EmptyFill, SolidFill or SlashFill (diagonal stripes rising to the right,
/// aligned to the screen's 8 x 8 grid); any other pattern records -11.
void SetFillStyle(std::uint16_t pattern, std::uint16_t color);
/// Corners outside the screen or out of order record -11 and change nothing.
/// Without clip, drawing is still limited to the screen.
void SetViewPort(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, bool clip);

/// Both end points drawn, clipped to the viewport; the same pixels whichever
/// end comes first.
void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
/// depth 0 and no top: the rectangle filled with the fill style (pattern bit
/// 1 the fill colour, 0 colour 0) and outlined in the current colour; corners
/// in any order. A depth adds the receding side (and with top the top face).
void Bar3D(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
           std::uint16_t depth, bool top);

void GetTextSettings(TextSettingsType& settings);
/// Size is held to 1..10. A font number above 4 records -14 and changes
/// nothing; a stroked font not registered records -8 and selects font 0.
void SetTextStyle(std::uint16_t font, std::uint16_t direction, std::uint16_t charSize);
/// Horizontal text: its top-left corner at (x, y). Vertical text reads upward
/// (turned a quarter counter-clockwise) and fills the rows y .. y + W - 1, W
/// its TextWidth, its first character at the bottom. Font 0 vertical fills
/// the columns x - H .. x - 1 (H its TextHeight), the glyph tops facing left;
/// a stroked font's vertical text has its top line on column x and extends
/// to the right. Font 0: 8 x 8 pixels a character at size 1, each pixel a
/// size x size block. Stroked fonts: half a font unit a pixel at size 1; the
/// height is the capital height, descenders reach below it.
void OutTextXY(std::int16_t x, std::int16_t y, std::string_view text);
std::uint16_t TextWidth(std::string_view text);
std::uint16_t TextHeight(std::string_view text);
