// Driver and stroked-font image checks on arbitrary bytes: a refused image
// leaves the device as it was; an accepted one can be entered (drivers) or
// drawn with (fonts) without reading outside the image. With the first bit of
// the first byte set, the payload checksum is put right first, so that the
// checks behind it are reached too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/graph.h"
#include "device/images.h"
#include "device/present.h"

namespace {

void FixChecksum(std::vector<std::uint8_t>& image) {
  if (image.size() < ImageHeaderSize) return;
  const std::uint32_t sum = ImageChecksum(image.data() + ImageHeaderSize, image.size() - ImageHeaderSize);
  for (int i = 0; i < 4; ++i) image[12 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

void DrawSomething() {
  SetColor(GetMaxX() > 0 ? 15 : 1);
  Line(0, 0, GetMaxX(), GetMaxY());
  OutTextXY(3, 5, "Fz");
  TextSettingsType settings;
  GetTextSettings(settings);
  SetTextStyle(settings.Font, VertDir, settings.CharSize);
  OutTextXY(30, 50, "Fz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // An image of exactly its size on the heap, so that a read past its end is
  // seen. A font must outlive its use: each run's image lives until the next.
  static std::vector<std::uint8_t> image;
  image.assign(data + 1, data + size);
  if (data[0] & 1) FixChecksum(image);
  SetDisplay(DisplayKind::None, false);
  InitGraphDevice();

  const std::int16_t driver = RegisterBGIdriver(image.data(), image.size());
  if (driver >= 0) {
    for (std::int16_t mode = 0; mode < 16; ++mode) {
      std::int16_t d = driver, m = mode;
      InitGraph(d, m, "/nonexistent");
      if (d < 0) {
        GraphResult();
        continue;
      }
      DrawSomething();
      CloseGraph();
    }
  }
  GraphResult();
  InitGraphDevice();
  const std::int16_t font = RegisterBGIfont(image.data(), image.size());
  if (font >= 0) {
    std::int16_t d = Detect, m = 0;
    InitGraph(d, m, "/nonexistent");
    if (d >= 0) {
      for (std::uint16_t charSize = 1; charSize <= 10; charSize += 3) {
        SetTextStyle(static_cast<std::uint16_t>(font), HorizDir, charSize);
        char text[256];
        for (int i = 0; i < 255; ++i) text[i] = static_cast<char>(i + 1);
        OutTextXY(10, 100, std::string_view(text, 255));
        TextWidth(std::string_view(text, 255));
        TextHeight("M");
        DrawSomething();
      }
      CloseGraph();
    }
  }
  GraphResult();
  return 0;
}
