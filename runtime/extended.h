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
/// with run-time error 207, 200 or 205. An x87 fault is taken at the next x87
/// instruction that waits, normally the store of the faulting result.
void InitFloatingPoint();

/// Masks the traps for the lifetime of the guard, for third-party code (window,
/// PNG) that may raise them harmlessly; clears pending flags and restores the
/// state it found.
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

// The conversions below are inline so that a fault is placed in the caller: with
// the traps on, the x87 store itself traps (the fwait makes it fault here and not
// at some later x87 instruction); with the traps off (FpTrapsOff), the result is
// checked and the same error stops the program.

/// Stops with run-time error code, placed at the call of ConversionStop.
[[noreturn, gnu::noinline, gnu::cold]] void ConversionStop(int code);

/// Nearest 32-bit integer, ties to even. NaN or out of range: run-time error 207.
inline std::int32_t RoundEven(Extended x) {
  std::int32_t r;
  asm volatile("fistpl %0\n\tfwait" : "=m"(r) : "t"(x) : "st");
  // The untrapped fault stores the integer indefinite, which is also a value.
  if (r == INT32_MIN && !(x >= -2147483648.5L && x <= -2147483647.5L)) ConversionStop(207);
  return r;
}
/// Truncated toward zero to a 32-bit integer. NaN or out of range: error 207.
inline std::int32_t TruncInt(Extended x) {
  std::int32_t r;
  asm volatile("fisttpl %0\n\tfwait" : "=m"(r) : "t"(x) : "st");
  if (r == INT32_MIN && !(x > -2147483649.0L && x < -2147483647.0L)) ConversionStop(207);
  return r;
}
/// Truncated toward zero, kept as a real.
Extended TruncReal(Extended x);
/// x - TruncReal(x).
Extended FracPart(Extended x);
/// Rounded to the nearest IEEE double (a store). Too large: error 205.
inline double ToDouble(Extended x) {
  double r;
  asm volatile("fstpl %0\n\tfwait" : "=m"(r) : "t"(x) : "st");
  if (__builtin_isinf(r) && !__builtin_isinf(x)) ConversionStop(205);
  return r;
}
/// Rounded to the nearest IEEE single (a store). Too large: error 205.
inline float ToSingle(Extended x) {
  float r;
  asm volatile("fstps %0\n\tfwait" : "=m"(r) : "t"(x) : "st");
  if (__builtin_isinf(r) && !__builtin_isinf(x)) ConversionStop(205);
  return r;
}

// Ordered comparisons: g++ compiles <, <=, >, >= on Extended to the signalling
// fcomi (and on double to comisd), so a NaN operand is an invalid operation,
// error 207, with the traps on; == and != are quiet. Use the operators: the
// __builtin_isless family is quiet and would let a NaN through.

/// The low 16 bits of a 32-bit value, as the 16-bit coordinates store them.
constexpr std::int16_t Low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
