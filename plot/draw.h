// Drawing in world coordinates (the units of the plotted data) inside the
// plot frame. PlotBars scales the axes that are not yet fixed from the
// series, draws the frame and then one vertical line (or one bar) per record
// from first up to last - 1; record last only gives the right edge of the
// last bar, and must exist in both modes. DrawSegment joins two world points
// in the current colour and needs the frame of an earlier PlotBars. Both clip
// to the inside of the frame and leave the full-screen viewport, clipping on.
// A mapped coordinate that is NaN or does not fit 32 bits stops with run-time
// error 207. Points beyond the 16-bit range of the device are brought into it
// (lines and bars clamped, segments clipped) so that a drawing never wraps.
#pragma once
#include <cstdint>

#include "runtime/extended.h"

void PlotBars(const void* series, std::uint16_t first, std::uint16_t last);
void DrawSegment(Extended x1, Extended y1, Extended x2, Extended y2);

/// Pixel of a world point relative to the plot viewport, whose origin is
/// (PlotLeft + 1, PlotTop + 1); y = YMin maps to the row just below it.
void WorldToPixel(Extended x, Extended y, std::int32_t& px, std::int32_t& py);
