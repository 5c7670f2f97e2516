// Random numbers for velgen: a small seeded generator and the few
// distributions the tool draws from. Everything here is built from IEEE
// additions, multiplications, divisions and square roots only (no library
// log, sin or cos), so a seed gives the same numbers on every machine.
#pragma once
#include <cstdint>

/// xoshiro256** state; seed it with SeedRandom, never by hand.
struct RandomState {
  std::uint64_t s[4];
};

/// Fills the state from one 64-bit seed through splitmix64.
RandomState SeedRandom(std::uint64_t seed);

/// The next 64 random bits.
std::uint64_t NextBits(RandomState& state);

/// Uniform in [0, 1), a multiple of 2^-53.
double NextUniform(RandomState& state);

/// Uniform in [0, n) for n > 0, without modulo bias.
std::uint64_t NextBelow(RandomState& state, std::uint64_t n);

/// A unit vector in a uniformly random direction (a point of the unit disc
/// chosen by rejection, scaled to length 1).
void NextDirection(RandomState& state, double& x, double& y);

/// Two independent standard normal numbers (polar method).
void NextGaussianPair(RandomState& state, double& a, double& b);

/// Natural logarithm of x > 0 from arithmetic alone, within a few ulp.
double PortableLog(double x);
