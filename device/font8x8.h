// The 8 x 8 bitmap font (font 0) for the printable characters 32 to 126.
#pragma once
#include <cstdint>

/// Eight rows of the glyph of c, top row first; bit 7 is the leftmost column.
/// Characters outside 32..126 are blank.
const std::uint8_t* Glyph8x8(unsigned char c);
