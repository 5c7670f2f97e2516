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

/// The format's traits: 40 significant bits, 2^-128 to (2 - 2^-39) * 2^126, no
/// infinity, NaN or denormals.
template <>
struct std::numeric_limits<Float48> {
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = false;
  static constexpr bool has_quiet_NaN = false;
  static constexpr bool has_signaling_NaN = false;
  static constexpr std::float_denorm_style has_denorm = std::denorm_absent;
  static constexpr bool has_denorm_loss = false;
  static constexpr std::float_round_style round_style = std::round_to_nearest;
  static constexpr bool is_iec559 = false;
  static constexpr bool is_bounded = true;
  static constexpr bool is_modulo = false;
  static constexpr int digits = 40;
  static constexpr int digits10 = 11;
  static constexpr int max_digits10 = 14;
  static constexpr int radix = 2;
  static constexpr int min_exponent = -127;
  static constexpr int min_exponent10 = -38;
  static constexpr int max_exponent = 127;
  static constexpr int max_exponent10 = 38;
  static constexpr bool traps = true;
  static constexpr bool tinyness_before = false;

  static constexpr Float48 min() noexcept { return {{0x01, 0, 0, 0, 0, 0}}; }
  static constexpr Float48 max() noexcept { return {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}; }
  static constexpr Float48 lowest() noexcept { return {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}; }
  static constexpr Float48 epsilon() noexcept { return {{129 - 39, 0, 0, 0, 0, 0}}; }
  static constexpr Float48 round_error() noexcept { return {{128, 0, 0, 0, 0, 0}}; }
  static constexpr Float48 infinity() noexcept { return {}; }
  static constexpr Float48 quiet_NaN() noexcept { return {}; }
  static constexpr Float48 signaling_NaN() noexcept { return {}; }
  static constexpr Float48 denorm_min() noexcept { return min(); }
};
