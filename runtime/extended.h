// The real arithmetic of the system. All computing is done in the 80-bit x87
// extended format; every conversion that can lose information is one of the
// named functions below, never an implicit cast.
#pragma once
#include <cstdint>
#include <limits>

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "Extended must be the x87 80-bit format with a 64-bit significand");

/// Start-up: round to nearest (ties to even), 64-bit precision; invalid operation,
/// division by zero and overflow trap (x87 and SSE alike) and stop the program
/// with run-time error 207, 200 or 205.
void InitFloatingPoint();

/// Masks the traps for the lifetime of the guard, for third-party code (window,
/// PNG) that may raise them harmlessly; clears pending flags and restores after.
class FpTrapsOff {
 public:
  FpTrapsOff();
  ~FpTrapsOff();
  FpTrapsOff(const FpTrapsOff&) = delete;
  FpTrapsOff& operator=(const FpTrapsOff&) = delete;

 private:
  std::uint16_t x87_;
  std::uint32_t mxcsr_;
};

/// Nearest 32-bit integer, ties to even. NaN or out of range: run-time error 207.
std::int32_t RoundEven(Extended x);
/// Truncated toward zero to a 32-bit integer. NaN or out of range: error 207.
std::int32_t TruncInt(Extended x);
/// Truncated toward zero, kept as a real.
Extended TruncReal(Extended x);
/// x - TruncReal(x).
Extended FracPart(Extended x);
/// Rounded to the nearest IEEE double (a store). Too large: error 205.
double ToDouble(Extended x);
/// Rounded to the nearest IEEE single (a store). Too large: error 205.
float ToSingle(Extended x);
/// The low 16 bits of a 32-bit value, as the 16-bit coordinates store them.
constexpr std::int16_t Low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
