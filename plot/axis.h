// Axis scaling: a data interval becomes a labelled axis with a lower end
// rounded down to a coarse decimal unit, a tick step of 1, 2 or 5 times a
// power of ten and a whole number of tick intervals reaching at least the
// upper value: ticks at Min + i * Step for i = 0 .. Ticks, Range = Ticks * Step.
// A zero span gives the axis 0 .. 2v (or -0.5 .. 0.5 for v = 0) with two
// intervals. Every call marks its axis fixed; nothing clears the flag, so a
// plot scans and scales an axis only while it is not fixed. The scaling needs
// Ln10 (PlotInit) and draws nothing. Non-finite values are not guarded against.
#pragma once
#include <cstdint>

#include "runtime/extended.h"

/// The two values in either order.
void ScaleXAxis(Extended lo, Extended hi);
void ScaleYAxis(Extended lo, Extended hi);

// Axis state, zero at load time.
const Extended& XMin();          ///< lower end, data units
const Extended& XRange();        ///< length; the upper end is XMin + XRange
const Extended& XStep();         ///< distance between tick marks
const std::int16_t& XTicks();    ///< tick intervals: XTicks + 1 marks
const bool& XRangeFixed();       ///< the x axis has been scaled
const Extended& YMin();
const Extended& YRange();
const Extended& YStep();
const std::int16_t& YTicks();
const bool& YRangeFixed();

namespace detail {
/// Load-time axis state (part of ResetPlotState).
void ResetAxisState();
}  // namespace detail
