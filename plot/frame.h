// Plot frame: turns the plot window into pixels, reserves margins from the
// current text metrics for the title, the captions and the tick labels, fixes
// the plot rectangle and the pixel scales, and draws frame, title, captions,
// tick marks and labels. The axes must be scaled first: an axis of length 0
// makes its scale a division by zero (run-time error 200). Enters graphics
// mode when it is not active. Leaves the caller's colour and horizontal text.
// Every coordinate is kept in 16 bits; sums with text metrics are formed in
// 32 bits and only their low 16 bits kept. Texts are neither cut nor moved.
#pragma once
#include <cstdint>

#include "runtime/extended.h"

/// WinLeft .. WinBottom from the window fractions and GetMaxX, GetMaxY.
void ComputeWindowPixels();
void DrawFrame();
/// Steps of DrawFrame: the marks and labels of one axis; they set its scale.
void DrawXTicks();
void DrawYTicks();

// Layout of the last frame, screen pixels.
const std::int16_t& WinLeft();
const std::int16_t& WinRight();
const std::int16_t& WinTop();
const std::int16_t& WinBottom();
const std::int16_t& PlotLeft();    ///< column of the left frame line
const std::int16_t& PlotRight();   ///< column of the right frame line
const std::int16_t& PlotTop();     ///< row of the top frame line
const std::int16_t& PlotBottom();  ///< row of the bottom frame line
const std::int16_t& PlotWidth();   ///< PlotRight - PlotLeft - 2
const std::int16_t& PlotHeight();  ///< PlotBottom - PlotTop - 2
const Extended& XScale();          ///< pixels per x unit: PlotWidth / XRange
const Extended& YScale();          ///< pixels per y unit: PlotHeight / YRange

namespace detail {
/// Load-time layout, all zero (part of ResetPlotState).
void ResetFrameState();
}  // namespace detail
