// The graphics screen as a PNG file: 8-bit RGB, one image pixel a screen pixel.
// The file appears whole or not at all: it is written to a temporary file in
// the same folder, flushed to disk and then renamed over path. A path that
// names no regular file (a FIFO, a device, /dev/stdout) is written in place.
#pragma once
#include <cstdint>

#include "device/framebuffer.h"

/// rgb holds 0xRRGGBB for each colour index. On failure writes one line,
/// "velhist: cannot write <path>: <reason>", to standard error, leaves no
/// temporary file behind and returns false; an older file at path stays.
bool WritePng(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]);
