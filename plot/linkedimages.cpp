/*
 * Pairs each index with a driver or font image and its byte count, and hands the images to the
 * graphics device one at a time. RegisterLinkedDrivers walks the indexes upward from 0, and the
 * index alone decides whether an image is registered as a driver or as a font.
 */
#include "plot/linkedimages.h"

#include "device/graph.h"

// In plot/linked_images_data.cpp, written by tools/mkimages.
extern const std::uint8_t LinkedCgaDriver[], LinkedEgaVgaDriver[], LinkedHercDriver[], LinkedIbm8514Driver[];
extern const std::uint8_t LinkedGothicFont[], LinkedSmallFont[], LinkedTriplexFont[], LinkedSansSerifFont[];
extern const std::size_t LinkedCgaDriverSize, LinkedEgaVgaDriverSize, LinkedHercDriverSize,
    LinkedIbm8514DriverSize;
extern const std::size_t LinkedGothicFontSize, LinkedSmallFontSize, LinkedTriplexFontSize,
    LinkedSansSerifFontSize;

namespace {
// Must match the driver cases that open LinkedImageAt: index 3 is still registered as a driver,
// index 4 already as a font.
constexpr int DriverImages = 4;
}  // namespace

LinkedImage LinkedImageAt(int index) {
  switch (index) {
    case 0: return {LinkedCgaDriver, LinkedCgaDriverSize};
    case 1: return {LinkedEgaVgaDriver, LinkedEgaVgaDriverSize};
    case 2: return {LinkedHercDriver, LinkedHercDriverSize};
    case 3: return {LinkedIbm8514Driver, LinkedIbm8514DriverSize};
    case 4: return {LinkedGothicFont, LinkedGothicFontSize};
    case 5: return {LinkedSmallFont, LinkedSmallFontSize};
    case 6: return {LinkedTriplexFont, LinkedTriplexFontSize};
    case 7: return {LinkedSansSerifFont, LinkedSansSerifFontSize};
    default: return {nullptr, 0};
  }
}

void RegisterLinkedDrivers() {
  for (int i = 0; i < LinkedImageCount; ++i) {
    LinkedImage image = LinkedImageAt(i);
    std::int16_t result = i < DriverImages ? RegisterBGIdriver(image.Data, image.Size)
                                           : RegisterConstantBGIfont(image.Data, image.Size);
    // A refusal at index 2 leaves image 3 and all four fonts unregistered too.
    if (result < 0) return;
  }
}

void InitLinkedImages() { RegisterLinkedDrivers(); }
