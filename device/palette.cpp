/*
 * Turns a colour index into 0xRRGGBB for the number of colours in use, folding indices to 16
 * entries except with 2 or 256 colours.
 */
#include "device/framebuffer.h"

namespace {

constexpr std::uint32_t Standard[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

constexpr std::uint32_t FourColors[4] = {0x000000, 0x55FFFF, 0xFF55FF, 0xFFFFFF};
// Only 0 maps to entry 0, so no other colour turns black: 4 gives entry 2, 0xFF55FF.
constexpr std::uint8_t FourColorOf[16] = {0, 1, 1, 1, 2, 2, 2, 3, 1, 1, 1, 1, 2, 2, 3, 3};

std::uint32_t Extended256(std::uint8_t c) {
  if (c < 16) return Standard[c];
  if (c < 232) {
    int i = c - 16;
    // Base-6 digits, red highest: c = 110 gives i = 94, digits 2, 3, 4, hence 0x6699CC.
    std::uint32_t r = (i / 36) * 51u, g = (i / 6 % 6) * 51u, b = (i % 6) * 51u;
    return r << 16 | g << 8 | b;
  }
  std::uint32_t v = (c - 232) * 255u / 23u;
  return v << 16 | v << 8 | v;
}

}  // namespace

std::uint32_t DisplayRGB(std::uint8_t c, std::uint16_t colors) {
  // Beyond 15 only the low four bits count, but no non-zero number may look
  // like the background.
  int low = c & 15;
  if (c != 0 && low == 0) low = 15;
  switch (colors) {
    case 2:
      return c == 0 ? 0x000000 : 0xFFFFFF;
    case 4:
      return FourColors[FourColorOf[low]];
    case 256:
      return Extended256(c);
    default:
      return Standard[low];
  }
}
