// The driver and stroked-font images linked into the program, and their
// registration with the graphics device, so that no driver or font file is
// needed for the CGA/MCGA, EGA/VGA (with EGA64 and EGAMono), Hercules and
// 8514 adapters nor for the Gothic, Small, Triplex and Sans Serif fonts.
#pragma once
#include <cstddef>
#include <cstdint>

/// The module's start-up: RegisterLinkedDrivers. Called from the program's
/// start-up after the graphics device's and before the plot library's.
void InitLinkedImages();

/// Registers the driver images CGA, EGAVGA, HERC and IBM8514, then the fonts
/// Gothic, Small, Triplex and Sans Serif, in this order; stops silently at the
/// first that the device refuses. Registering them again changes nothing.
void RegisterLinkedDrivers();

struct LinkedImage {
  const std::uint8_t* Data;
  std::size_t Size;
};

/// The eight images in registration order (drivers 0-3, fonts 4-7).
constexpr int LinkedImageCount = 8;
LinkedImage LinkedImageAt(int index);
