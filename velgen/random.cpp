#include "velgen/random.h"

#include <cassert>
#include <cmath>

namespace {

std::uint64_t SplitMix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t RotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

RandomState SeedRandom(std::uint64_t seed) {
  RandomState state;
  for (std::uint64_t& word : state.s) word = SplitMix64(seed);
  return state;
}

std::uint64_t NextBits(RandomState& state) {
  std::uint64_t* s = state.s;
  const std::uint64_t result = RotateLeft(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = RotateLeft(s[3], 45);
  return result;
}

double NextUniform(RandomState& state) {
  return static_cast<double>(NextBits(state) >> 11) * 0x1.0p-53;
}

std::uint64_t NextBelow(RandomState& state, std::uint64_t n) {
  assert(n > 0);
  // Reject the top partial block of 2^64 so that every residue is equally likely.
  const std::uint64_t limit = -n % n;
  for (;;) {
    const std::uint64_t bits = NextBits(state);
    if (bits >= limit) return bits % n;
  }
}

void NextDirection(RandomState& state, double& x, double& y) {
  for (;;) {
    const double u = 2.0 * NextUniform(state) - 1.0;
    const double v = 2.0 * NextUniform(state) - 1.0;
    const double r2 = u * u + v * v;
    // Points very near the centre would lose relative precision in the direction.
    if (r2 > 1.0 || r2 < 0x1.0p-20) continue;
    const double r = std::sqrt(r2);
    x = u / r;
    y = v / r;
    return;
  }
}

void NextGaussianPair(RandomState& state, double& a, double& b) {
  for (;;) {
    const double u = 2.0 * NextUniform(state) - 1.0;
    const double v = 2.0 * NextUniform(state) - 1.0;
    const double s = u * u + v * v;
    if (s >= 1.0 || s == 0.0) continue;
    const double factor = std::sqrt(-2.0 * PortableLog(s) / s);
    a = u * factor;
    b = v * factor;
    return;
  }
}

double PortableLog(double x) {
  assert(x > 0.0 && std::isfinite(x));
  // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); frexp and ldexp are exact.
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < 0.70710678118654752440) {
    m = std::ldexp(m, 1);
    --e;
  }
  // log m = 2 atanh z with |z| <= 0.1716, so z^2 <= 0.0295 and 12 terms of the
  // series reach below 2^-60.
  const double z = (m - 1.0) / (m + 1.0);
  const double z2 = z * z;
  double series = 1.0 / 25.0;
  for (int k = 11; k >= 0; --k) series = 1.0 / (2 * k + 1) + z2 * series;
  // ln 2 split so that e * kLn2High is exact for any exponent of a double.
  constexpr double kLn2High = 0x1.62e42fefa38p-1;
  constexpr double kLn2Low = 0x1.ef35793c7673p-45;
  return e * kLn2High + (2.0 * z * series + e * kLn2Low);
}
