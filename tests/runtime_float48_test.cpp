/*
 * Checks the conversions between Extended and the six-byte Float48, comparing bytes as hex text.
 * As the rows show, byte 0 holds the exponent plus 129 and bytes 1 to 5 the fraction, lowest byte
 * first, with the sign in the top bit of byte 5. ToFloat48 keeps 40 significant bits, and both
 * ends of the range are judged after rounding: too small gives zero, too large stops the program.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/float48.h"
#include "runtime/runerror.h"

namespace {

using Bytes = std::array<std::uint8_t, 6>;

std::string Hex(const Bytes& b) {
  // Seventeen characters and the closing NUL fit.
  char text[24];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}
std::string Hex(Float48 x) {
  return Hex(Bytes{x.Bytes[0], x.Bytes[1], x.Bytes[2], x.Bytes[3], x.Bytes[4], x.Bytes[5]});
}
Float48 Make(const Bytes& b) { return {{b[0], b[1], b[2], b[3], b[4], b[5]}}; }

// For example, 0.625 is 1.25 * 2^-1: the exponent byte is 129 - 1 = 0x80, and the fraction 0.25 is
// bit 5 of the last byte, 0x20.
struct ExactRow {
  Extended value;
  Bytes bits;
};
// Values the format holds exactly: each converts both ways.
const ExactRow ExactRows[] = {
    {1.0L, {0x81, 0, 0, 0, 0, 0x00}},
    {-1.0L, {0x81, 0, 0, 0, 0, 0x80}},
    {0.5L, {0x80, 0, 0, 0, 0, 0x00}},
    {0.625L, {0x80, 0, 0, 0, 0, 0x20}},
    {3.0L, {0x82, 0, 0, 0, 0, 0x40}},
    {-1.0L - std::ldexp(1.0L, -39), {0x81, 0x01, 0, 0, 0, 0x80}},
    {std::ldexp(1.0L, -128), {0x01, 0, 0, 0, 0, 0}},
    {std::ldexp(2.0L - std::ldexp(1.0L, -39), 126), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    {-std::ldexp(2.0L - std::ldexp(1.0L, -39), 126), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0.0L, {0, 0, 0, 0, 0, 0}},
};

TEST(Float48, ExactValuesConvertBothWays) {
  for (const ExactRow& row : ExactRows) {
    EXPECT_EQ(Hex(ToFloat48(row.value)), Hex(row.bits)) << static_cast<double>(row.value);
    EXPECT_EQ(ToExtended(Make(row.bits)), row.value) << Hex(row.bits);
  }
}

TEST(Float48, ExponentZeroIsZeroWhateverTheOtherBytes) {
  EXPECT_EQ(ToExtended(Make({0x00, 0x12, 0x34, 0x56, 0x78, 0xFF})), 0.0L);
}

const Extended Half40 = std::ldexp(1.0L, -40);  // the first dropped bit of 1.x

struct RoundingRow {
  const char* what;
  Extended value;
  Bytes bits;
};
// The last kept bit of 1.x is 2^-39. At the low end (2 - 2^-40) * 2^-129 rounds up to 2^-128, the
// smallest value, while (2 - 2^-39) * 2^-129 has nothing to round and becomes zero. Negative zero
// loses its sign.
const RoundingRow RoundingRows[] = {
    {"a half rounds away from zero", 1.0L + Half40, {0x81, 0x01, 0, 0, 0, 0x00}},
    {"also below zero", -1.0L - Half40, {0x81, 0x01, 0, 0, 0, 0x80}},
    {"less than a half is cut", 1.0L + Half40 - std::ldexp(1.0L, -63), {0x81, 0, 0, 0, 0, 0}},
    {"the carry reaches the exponent", 2.0L - Half40, {0x82, 0, 0, 0, 0, 0}},
    {"0.1", 0.1L, {0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}},
    {"rounds up to the smallest value", std::ldexp(2.0L - Half40, -129), {0x01, 0, 0, 0, 0, 0}},
    {"below the smallest value after rounding", std::ldexp(2.0L - 2 * Half40, -129), {0, 0, 0, 0, 0, 0}},
    {"2^-129", std::ldexp(1.0L, -129), {0, 0, 0, 0, 0, 0}},
    {"far below", 1e-4000L, {0, 0, 0, 0, 0, 0}},
    {"an extended denormal", std::numeric_limits<Extended>::denorm_min(), {0, 0, 0, 0, 0, 0}},
    {"negative zero", -0.0L, {0, 0, 0, 0, 0, 0}},
    {"just under a half above the largest",
     std::ldexp(2.0L - 2 * Half40 + Half40 / 2, 126),
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
};

TEST(Float48, WiderValuesKeepFortyBitsRoundedHalfAway) {
  for (const RoundingRow& row : RoundingRows) EXPECT_EQ(Hex(ToFloat48(row.value)), Hex(row.bits)) << row.what;
}

TEST(Float48DeathTest, TooLargeStopsWithError205) {
  // The first rounds up to 2^127, whose exponent byte would be 127 + 129 = 256 and no longer fits.
  const Extended tooLarge[] = {std::ldexp(2.0L - Half40, 126), std::ldexp(1.0L, 127), 1e4000L, -1e4000L,
                               std::numeric_limits<Extended>::infinity()};
  for (Extended x : tooLarge)
    EXPECT_EXIT(ToFloat48(x), testing::ExitedWithCode(205), "^Runtime error 205 at 0x[0-9a-f]+.*\\.\n$")
        << static_cast<double>(x);
}

TEST(Float48DeathTest, NaNStopsWithError207) {
  EXPECT_EXIT(ToFloat48(std::numeric_limits<Extended>::quiet_NaN()), testing::ExitedWithCode(207),
              "^Runtime error 207 at .*\\.\n$");
}

TEST(Float48Limits, DescribeTheFormat) {
  using Limits = std::numeric_limits<Float48>;
  EXPECT_EQ(ToExtended(Limits::max()), std::ldexp(2.0L - 2 * Half40, 126));
  EXPECT_EQ(ToExtended(Limits::lowest()), -ToExtended(Limits::max()));
  EXPECT_EQ(ToExtended(Limits::min()), std::ldexp(1.0L, -128));
  // numeric_limits counts exponents for a significand from 0.5 up to 1, so the smallest value
  // 2^-128 means a min_exponent of -127.
  EXPECT_EQ(ToExtended(Limits::min()), std::ldexp(0.5L, Limits::min_exponent));
  EXPECT_LT(ToExtended(Limits::max()), std::ldexp(1.0L, Limits::max_exponent));
  const Extended nextAfterOne = ToExtended(Make({0x81, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(ToExtended(Limits::epsilon()), nextAfterOne - 1.0L);
  // The step after 1 is 2^-39, so digits has to be 40, the leading 1 included.
  EXPECT_EQ(ToExtended(Limits::epsilon()), std::ldexp(1.0L, 1 - Limits::digits));
  EXPECT_EQ(ToExtended(Limits::round_error()), 0.5L);
}

}  // namespace
