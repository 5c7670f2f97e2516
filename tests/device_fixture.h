// Shared by the device tests: a made-up driver with tiny modes, so that whole
// screens can be compared as golden text, one character a colour index
// ('.' for 0, then 1-9 and a-z).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "device/framebuffer.h"
#include "device/graph.h"
#include "device/images.h"

namespace devicetest {

// Driver 1 (CGA slot): mode 0 is 12 x 10 in 16 colours, mode 1 16 x 16 in 4.
inline std::size_t TinyDriverImage(std::uint8_t* out, std::size_t capacity) {
  const std::uint16_t drivers[] = {CGA};
  const ImageMode modes[] = {{CGA, 0, 12, 10, 16}, {CGA, 1, 16, 16, 4}};
  return WriteDriverImage(drivers, 1, modes, 2, out, capacity);
}

inline void OpenTiny(std::int16_t mode = 0) {
  static std::uint8_t image[64];
  InitGraphDevice();
  std::size_t size = TinyDriverImage(image, sizeof image);
  ASSERT_EQ(RegisterBGIdriver(image, size), CGA);
  std::int16_t driver = CGA;
  InitGraph(driver, mode, "");
  ASSERT_EQ(GraphResult(), grOk);
}

/// Rows top to bottom, each ended by '\n'.
inline std::string Screen() {
  FrameView f = CurrentFrame();
  std::string text;
  for (int y = 0; y < f.Height; ++y) {
    for (int x = 0; x < f.Width; ++x) {
      int c = f.Pixels[y * f.Width + x];
      text += c == 0 ? '.' : c < 10 ? char('0' + c) : char('a' + c - 10);
    }
    text += '\n';
  }
  return text;
}

}  // namespace devicetest
