// The PNG encoder's entry in its module, velhist_png.so (png_encoder.cpp):
// png.cpp loads it when a PNG is to be written, so that a run that writes
// none never loads the image and compression libraries. The module calls
// nothing in the program; what it writes goes through the write given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/framebuffer.h"

constexpr int MaxPngWidth = 4096;

/// Writes frame, rgb giving 0xRRGGBB for each colour index and Width at most
/// MaxPngWidth, to fd through write (true when all of it was written, errno
/// set otherwise). False with why in reason.
using EncodePngEntry = bool (*)(int fd, const FrameView& frame, const std::uint32_t (&rgb)[256],
                                bool (*write)(int fd, const void* data, std::size_t length), char* reason,
                                std::size_t reasonSize);
constexpr const char* PngModuleName = "velhist_png.so";
constexpr const char* EncodePngEntryName = "VelhistEncodePng";
