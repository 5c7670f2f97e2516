#include "tools/velconv_scale.h"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace {

constexpr double Fraction = 65536.0;
constexpr double RawMin = -2147483648.0;
constexpr double RawMax = 2147483647.0;
constexpr int MinExponent = -1000;
constexpr int MaxExponent = 1000;

bool Fits(double v, int exponent) {
  std::int32_t raw;
  return ScaledFixed(v, std::ldexp(1.0, exponent), raw);
}

}  // namespace

bool ScaledFixed(double v, double scale, std::int32_t& raw) {
  assert(std::isfinite(v) && std::isfinite(scale) && scale > 0);
  // The exact product is hi + lo: fma gives the rounding error of hi. Both
  // scale by 65536 exactly, away from the ends of the double range.
  double hi = v * scale;
  if (!(std::fabs(hi) < 1e300)) {
    raw = hi < 0 ? INT32_MIN : INT32_MAX;
    return false;
  }
  hi *= Fraction;
  if (hi < RawMin - 1.0 || hi > RawMax + 1.0) {
    raw = hi < 0 ? INT32_MIN : INT32_MAX;
    return false;
  }
  // The exact product is hi + lo, lo the rounding error of v * scale (times
  // 65536, exactly). Below 2^33 the double hi has at least 20 fraction bits,
  // so hi - floor(hi) is exact and a multiple of hi's last place, of which lo
  // is at most half: lo can only decide where hi lies exactly on a half (or a
  // whole, where it cannot move the result). Only then is fma worth its cost.
  const double whole = std::floor(hi);
  const double part = hi - whole;
  double rounded = whole;
  if (part > 0.5) {
    rounded = whole + 1;
  } else if (part == 0.5) {
    const double lo = std::fma(v, scale, -(v * scale)) * Fraction;
    if (lo > 0 || (lo == 0 && std::fmod(whole, 2.0) != 0)) rounded = whole + 1;
  }
  if (rounded < RawMin) {
    raw = INT32_MIN;
    return false;
  }
  if (rounded > RawMax) {
    raw = INT32_MAX;
    return false;
  }
  raw = static_cast<std::int32_t>(rounded);
  return true;
}

int AutoScaleExponent(double largest, double smallest) {
  assert(largest >= 0 && smallest <= 0);
  const double extreme = std::fmax(largest, -smallest);
  if (extreme == 0) return 0;
  // The answer is within one of 15 - floor(log2(extreme)); step from there.
  int k = 15 - std::ilogb(extreme);
  k = k < MinExponent ? MinExponent : k > MaxExponent ? MaxExponent : k;
  auto both = [&](int e) { return Fits(largest, e) && Fits(smallest, e); };
  while (k > MinExponent && !both(k)) --k;
  while (k < MaxExponent && both(k + 1)) ++k;
  return k;
}

std::string ScaleText(double scale, bool powerOfTwo, int exponent) {
  char text[80];
  if (powerOfTwo)
    std::snprintf(text, sizeof text, "2^%d = %.17g", exponent, scale);
  else
    std::snprintf(text, sizeof text, "%.17g", scale);
  return text;
}
