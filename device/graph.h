// The graphics device: the classic palette display modes, drawn into an
// in-memory framebuffer of colour indices. Coordinates are pixels relative to
// the current viewport, x to the right and y downward. A drawing or text
// operation before InitGraph writes "BGI Error: Graphics not initialized (use
// InitGraph)" on standard output and ends the program with exit code 1.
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

struct TextSettingsType {
  std::uint16_t Font, Direction, CharSize, Horiz, Vert;
};

/// Start-up of the device module.
void InitGraphDevice();

/// Take a driver or stroked-font image in memory, checked completely first.
/// Result: the driver or font number, or a negative GraphResult code.
std::int16_t RegisterBGIdriver(const std::uint8_t* image, std::size_t size);
std::int16_t RegisterBGIfont(const std::uint8_t* image, std::size_t size);

/// driver 0 detects (VGA, mode 2 here) and writes both back; on failure driver
/// becomes the negative error code. An unregistered driver is read from its
/// file in path (empty: the current folder).
void InitGraph(std::int16_t& driver, std::int16_t& mode, const ShortString& path);
/// The last error code, 0 for none; reading it clears it.
std::int16_t GraphResult();
std::int16_t GetGraphMode();
/// Switches to mode, clears the screen and resets every drawing setting.
void SetGraphMode(std::int16_t mode);
void CloseGraph();

std::int16_t GetMaxX();
std::int16_t GetMaxY();

void SetColor(std::uint16_t color);
std::uint16_t GetColor();
void SetFillStyle(std::uint16_t pattern, std::uint16_t color);
void SetViewPort(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, bool clip);

/// Both end points drawn, clipped to the viewport.
void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
/// depth 0 and no top: the rectangle filled with the fill style and outlined
/// in the current colour; corners in any order.
void Bar3D(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
           std::uint16_t depth, bool top);

void GetTextSettings(TextSettingsType& settings);
void SetTextStyle(std::uint16_t font, std::uint16_t direction, std::uint16_t charSize);
/// Left-top justified at (x, y); vertical text reads upward.
void OutTextXY(std::int16_t x, std::int16_t y, std::string_view text);
std::uint16_t TextWidth(std::string_view text);
std::uint16_t TextHeight(std::string_view text);
