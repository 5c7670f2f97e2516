// The screen as the presenters and the tests see it: the framebuffer of the
// current mode, one colour index a pixel, and the colours they are shown in.
#pragma once
#include <cstdint>

struct FrameView {
  std::int16_t Width, Height;  ///< pixels of the current mode
  std::uint16_t Colors;        ///< colours the mode can show (2, 4, 16, 256)
  const std::uint8_t* Pixels;  ///< Width * Height colour indices, row by row
};

/// The current graphics screen; Pixels is null when graphics mode is not active.
FrameView CurrentFrame();
/// 0xRRGGBB in which colour index c is shown in a mode of the given colours.
std::uint32_t DisplayRGB(std::uint8_t c, std::uint16_t colors);
