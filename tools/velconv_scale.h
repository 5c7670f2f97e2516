// From a velocity as parsed to a 16.16 fixed-point component: v times the
// scale S times 65536, rounded once, to nearest with ties to even, from the
// exact product (not from a product already rounded to a double), and the
// power-of-two scale that --auto-scale chooses.
#pragma once
#include <cstdint>
#include <string>

/// The 16.16 value nearest to v * scale (ties to even) in raw, and true;
/// false when it lies outside -32768 .. 32768 - 1/65536, with raw the nearer
/// end. v and scale must be finite, scale positive.
bool ScaledFixed(double v, double scale, std::int32_t& raw);

/// The exponent k of the largest power of two 2^k for which both largest
/// (>= 0) and smallest (<= 0), the extreme components, fit; 0 when both are
/// zero. k stays within -1000 .. 1000.
int AutoScaleExponent(double largest, double smallest);

/// The scale as velconv prints it: "2^-3 = 0.125", or the number alone.
std::string ScaleText(double scale, bool powerOfTwo, int exponent);
