#include "plot/axis.h"

#include <cmath>
#include <utility>

#include "plot/settings.h"

namespace {
struct AxisState {
  Extended Min = 0, Range = 0, Step = 0;
  std::int16_t Ticks = 0;
  bool RangeFixed = false;
};

// The thresholds and factors of the scaling, held as single-precision values
// (all exact); each axis has its own copy.
struct ScaleConstants {
  float Zero = 0, One = 1, MinusOne = -1, Twenty = 20, Forty = 40, Five = 5, Two = 2,
        MinusHalf = -0.5f, Half = 0.5f;
};

AxisState X, Y;
constexpr ScaleConstants XConstants, YConstants;

Extended Log10(Extended x) { return logl(x) / Ln10(); }
Extended PowerOfTen(Extended k) { return expl(k * Ln10()); }

void Scale(AxisState& axis, const ScaleConstants& c, Extended lo, Extended hi) {
  if (!(hi >= lo)) std::swap(lo, hi);
  const Extended span = hi - lo;
  if (span == c.Zero) {
    if (lo != c.Zero) {
      axis.Min = c.Zero;
      axis.Range = c.Two * lo;
      axis.Step = lo;
    } else {
      axis.Min = c.MinusHalf;
      axis.Range = c.One;
      axis.Step = c.Half;
    }
    axis.Ticks = 2;
    axis.RangeFixed = true;
    return;
  }

  // The coarse unit fixes the lower end; a negative lo gets a unit of room
  // below it even when it lies on a multiple of the unit.
  const Extended unit = PowerOfTen(Extended(TruncInt(Log10(fabsl(span)))) - c.One);
  if (lo < c.Zero)
    axis.Min = unit * TruncReal(lo / unit - c.One);
  else
    axis.Min = unit * TruncReal(lo / unit);

  const Extended reach = hi - axis.Min;
  Extended stepExponent = Extended(TruncInt(Log10(fabsl(reach)))) - c.One;
  if (stepExponent < c.MinusOne) stepExponent = stepExponent - c.One;
  const Extended stepUnit = PowerOfTen(stepExponent);

  Extended count = TruncReal(reach / stepUnit);
  if (hi > count * stepUnit + axis.Min) count = count + c.One;

  if (count <= c.Twenty) {
    axis.Step = stepUnit;
    axis.Ticks = Low16(RoundEven(count));
  } else {
    const Extended factor = count <= c.Forty ? c.Two : c.Five;
    const std::int32_t units = TruncInt(count / factor) + (FracPart(count / factor) > c.Zero ? 1 : 0);
    count = units * TruncInt(factor);  // a 32-bit product
    axis.Step = stepUnit * factor;
    axis.Ticks = Low16(RoundEven(count / factor));
  }
  axis.Range = count * stepUnit;
  axis.RangeFixed = true;
}
}  // namespace

void ScaleXAxis(Extended lo, Extended hi) { Scale(X, XConstants, lo, hi); }
void ScaleYAxis(Extended lo, Extended hi) { Scale(Y, YConstants, lo, hi); }

const Extended& XMin() { return X.Min; }
const Extended& XRange() { return X.Range; }
const Extended& XStep() { return X.Step; }
const std::int16_t& XTicks() { return X.Ticks; }
const bool& XRangeFixed() { return X.RangeFixed; }
const Extended& YMin() { return Y.Min; }
const Extended& YRange() { return Y.Range; }
const Extended& YStep() { return Y.Step; }
const std::int16_t& YTicks() { return Y.Ticks; }
const bool& YRangeFixed() { return Y.RangeFixed; }

namespace detail {
void ResetAxisState() {
  X = {};
  Y = {};
}
}  // namespace detail
