// Driver and stroked-font images: the format in which drivers and fonts are
// handed to the device (linked into the program or read from a driver file).
//
// Every image is a 16-byte header followed by its payload, all numbers
// little-endian:
//   0  'V' 'H' 'I' 'M'           magic
//   4  u16 format version (1)
//   6  u16 kind: 1 driver, 2 stroked font
//   8  u32 payload size in bytes (the image is exactly header + payload)
//  12  u32 FNV-1a checksum of the payload
// Driver payload: u16 n, n x u16 driver numbers served (1-10, distinct);
//   u16 m, m x (u16 driver, u16 mode 0-15, u16 width 2-1024, u16 height 1-768,
//   u16 colours 2/4/16/256); every mode belongs to a served driver, no mode
//   twice, every served driver has a mode. A mode has at least two columns:
//   the histogram has one bin per column less one.
// Font payload: u16 font number (1-4); i8 top, i8 baseline, i8 bottom
//   (top < baseline <= bottom); u8 first character, u8 character count
//   (first + count <= 256); u16 point count p; count x (u16 first point, u16
//   points, i8 left, i8 right; left <= right); p x (i8 x, i8 y): x = -128 and
//   y = 0 lifts the pen, otherwise both in -100..100 (y grows downward).
// The checks below read nothing outside [image, image + size).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t ImageHeaderSize = 16;
constexpr std::uint16_t ImageVersion = 1;
constexpr std::uint16_t DriverImageKind = 1, FontImageKind = 2;
constexpr std::int8_t PenUp = -128;
constexpr int MaxImageModes = 64;
constexpr int MaxImageDrivers = 10;

struct ImageMode {
  std::uint16_t Driver, Mode, Width, Height, Colors;
};

struct ImageGlyph {
  std::uint16_t First, Count;
  std::int8_t Left, Right;
};

struct DriverImage {
  int DriverCount;
  std::uint16_t Drivers[MaxImageDrivers];
  int ModeCount;
  ImageMode Modes[MaxImageModes];
};

struct FontImage {
  std::uint16_t Font;
  std::int8_t Top, Baseline, Bottom;
  std::uint8_t FirstChar, CharCount;
  std::uint16_t PointCount;
  const std::uint8_t* Glyphs;  ///< CharCount x 6 bytes inside the image
  const std::uint8_t* Points;  ///< PointCount x 2 bytes inside the image
};

std::uint32_t ImageChecksum(const std::uint8_t* data, std::size_t size);

/// 0 and the decoded table, or grInvalidDriver / grInvalidVersion.
std::int16_t CheckDriverImage(const std::uint8_t* image, std::size_t size, DriverImage& out);
/// 0 and views into the image, or grInvalidFont / grInvalidVersion.
std::int16_t CheckFontImage(const std::uint8_t* image, std::size_t size, FontImage& out);
ImageGlyph GlyphOf(const FontImage& font, int index);

/// Writers for the image tools and the tests. Each returns the image size, or
/// 0 when capacity is too small.
std::size_t WriteDriverImage(const std::uint16_t* drivers, int driverCount, const ImageMode* modes,
                             int modeCount, std::uint8_t* out, std::size_t capacity);
std::size_t WriteFontImage(std::uint16_t font, std::int8_t top, std::int8_t baseline, std::int8_t bottom,
                           std::uint8_t firstChar, const ImageGlyph* glyphs, int charCount,
                           const std::int8_t* points, int pointCount, std::uint8_t* out,
                           std::size_t capacity);
