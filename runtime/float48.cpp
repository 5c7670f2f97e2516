#include "runtime/float48.h"

#include <cstring>

#include "runtime/runerror.h"

namespace {

// The x87 extended format: a 64-bit significand with its integer bit (bit 63)
// explicit, then 15 exponent bits biased by 16383 and the sign.
constexpr int ExtendedBias = 16383;
constexpr int Float48Bias = 129;
constexpr std::uint64_t FractionMask = (std::uint64_t{1} << 39) - 1;

struct ExtendedBits {
  std::uint64_t Significand;
  std::uint16_t SignExponent;
};

ExtendedBits BitsOf(Extended x) {
  ExtendedBits bits;
  std::memcpy(&bits.Significand, &x, 8);
  std::memcpy(&bits.SignExponent, reinterpret_cast<const char*>(&x) + 8, 2);
  return bits;
}

}  // namespace

Extended ToExtended(Float48 x) {
  if (x.Bytes[0] == 0) return 0.0L;
  std::uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = fraction << 8 | x.Bytes[i];
  const std::uint64_t significand = (std::uint64_t{1} << 39 | (fraction & FractionMask)) << 24;
  const std::uint16_t signExponent =
      static_cast<std::uint16_t>((x.Bytes[5] & 0x80) << 8 | (x.Bytes[0] - Float48Bias + ExtendedBias));
  Extended result = 0.0L;
  std::memcpy(&result, &significand, 8);
  std::memcpy(reinterpret_cast<char*>(&result) + 8, &signExponent, 2);
  return result;
}

Float48 ToFloat48(Extended x) {
  const void* caller = static_cast<const char*>(__builtin_return_address(0)) - 1;
  const ExtendedBits bits = BitsOf(x);
  const bool negative = (bits.SignExponent & 0x8000) != 0;
  const int biased = bits.SignExponent & 0x7FFF;
  // Exponent all ones: infinity (too large) or NaN; a clear integer bit with a
  // non-zero exponent is an unnormal, which the x87 rejects as invalid too.
  if (biased == 0x7FFF && bits.Significand == std::uint64_t{1} << 63) RunErrorAt(205, caller);
  if (biased == 0x7FFF || (biased != 0 && (bits.Significand >> 63) == 0)) RunErrorAt(207, caller);
  // Zero and the denormals, all far below 2^-128.
  if (biased == 0) return {};

  std::uint64_t kept = bits.Significand >> 24;  // 40 bits, the integer bit on top
  int exponent = biased - ExtendedBias;
  if ((bits.Significand >> 23) & 1) {
    ++kept;
    if (kept >> 40) {
      kept >>= 1;
      ++exponent;
    }
  }
  // The range is decided on the rounded value, as for the overflow: a value
  // that rounds up to 2^-128 is kept.
  const int stored = exponent + Float48Bias;
  if (stored > 255) RunErrorAt(205, caller);
  if (stored < 1) return {};

  Float48 result;
  result.Bytes[0] = static_cast<std::uint8_t>(stored);
  std::uint64_t fraction = kept & FractionMask;
  for (int i = 1; i <= 5; ++i, fraction >>= 8) result.Bytes[i] = static_cast<std::uint8_t>(fraction);
  if (negative) result.Bytes[5] |= 0x80;
  return result;
}
