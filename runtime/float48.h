// Float48: the system's 6-byte stored real. Byte 0 is the exponent biased by 129
// (0 means 0.0); bytes 1-5 hold a 39-bit fraction with the sign in bit 7 of byte 5.
// The value is (-1)^s * 1.f * 2^(e-129); 1.0 is 81 00 00 00 00 00.
#pragma once
#include <cstdint>
#include <limits>

#include "runtime/extended.h"

struct Float48 {
  std::uint8_t Bytes[6];
};
static_assert(sizeof(Float48) == 6 && alignof(Float48) == 1);

/// Exact.
Extended ToExtended(Float48 x);
/// 40 significant bits, halves away from zero (decided by the first dropped bit);
/// magnitudes below 2^-128 give 0.0; too large stops with run-time error 205.
Float48 ToFloat48(Extended x);
