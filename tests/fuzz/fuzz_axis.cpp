// ScaleXAxis on finite values of sane magnitude (0, or 1e-30 to 1e30 either
// sign), two 10-byte extended values as input. Outside a zero span: XMin <= lo,
// XMin + XRange >= hi, XRange = XTicks * XStep, 1 to 21 tick intervals, and a
// step of 1, 2 or 5 times a power of ten, each to the accuracy of extended
// arithmetic. A zero span gives 0 .. 2v, or -0.5 .. 0.5 for v = 0.
// 21, not 20: when the span from the lower end lies on a power of ten, the
// last bit of a product can ask for one unit more than the 100 units of the
// decade (ScaleXAxis(0, -0.00925): 101 units of 0.0001, raised to 105 for
// steps of 0.0005).
// A span below 2^-50 of the values' magnitude is left out: the lower end
// rounded to its unit can then swallow the whole span, and the logarithm of
// the remaining span of 0 is a division by zero, which stops the program with
// run-time error 200 as every division by zero does (the histogram's axes
// always span at least one unit: a count or a bin speed).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plot/axis.h"
#include "plot/settings.h"
#include "runtime/extended.h"

namespace {

constexpr Extended Slack = 0x1p-58L;  // a few units in the last place

bool Sane(Extended x) {
  const Extended m = std::fabs(x);
  return m == 0.0L || (m >= 1e-30L && m <= 1e30L);
}

// Finite and in the processor's own encoding; the bytes are tested before any
// load, since loading a signalling NaN is itself an invalid operation.
bool Canonical(const std::uint8_t* bytes) {
  const int biased = (bytes[8] | bytes[9] << 8) & 0x7FFF;
  return biased != 0x7FFF && ((bytes[7] & 0x80) != 0) == (biased != 0);
}

[[noreturn]] void Broken(const char* what, Extended lo, Extended hi) {
  std::fprintf(stderr, "ScaleXAxis(%.21Lg, %.21Lg): %s; XMin %.21Lg XRange %.21Lg XStep %.21Lg XTicks %d\n",
               lo, hi, what, XMin(), XRange(), XStep(), XTicks());
  std::abort();
}

bool OneTwoFive(Extended step) {
  const Extended power = std::pow(10.0L, std::floor(std::log10(step)));
  const Extended mantissa = step / power;
  for (Extended m : {1.0L, 2.0L, 5.0L, 10.0L})
    if (std::fabs(mantissa - m) <= m * 1e-15L) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool started = (PlotInit(), InitFloatingPoint(), true);
  (void)started;
  if (size < 20 || !Canonical(data) || !Canonical(data + 10)) return 0;
  Extended a, b;
  std::memcpy(&a, data, 10);
  std::memcpy(&b, data + 10, 10);
  if (!Sane(a) || !Sane(b)) return 0;
  const Extended lo = a < b ? a : b, hi = a < b ? b : a;
  const Extended scale = std::fmax(std::fabs(lo), std::fabs(hi));
  if (lo != hi && hi - lo < scale * 0x1p-50L) return 0;
  ScaleXAxis(a, b);
  if (lo == hi) {
    const bool ok = lo == 0.0L ? XMin() == -0.5L && XRange() == 1.0L && XStep() == 0.5L && XTicks() == 2
                               : XMin() == 0.0L && XRange() == 2.0L * lo && XStep() == lo && XTicks() == 2;
    if (!ok) Broken("not the degenerate axis", a, b);
    return 0;
  }
  if (!(XMin() <= lo + scale * Slack)) Broken("XMin above lo", a, b);
  if (!(XMin() + XRange() >= hi - scale * Slack)) Broken("upper end below hi", a, b);
  if (XTicks() < 1 || XTicks() > 21) Broken("tick count outside 1 to 21", a, b);
  if (!(XStep() > 0.0L) || !OneTwoFive(XStep())) Broken("step not 1, 2 or 5 times a power of ten", a, b);
  if (std::fabs(XRange() - XTicks() * XStep()) > XRange() * Slack) Broken("XRange is not XTicks * XStep", a, b);
  return 0;
}
