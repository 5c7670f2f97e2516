/*
 * Checks the conversions from Extended to integer, double and single, and the way floating-point
 * faults stop the program with an error number. Conversions with a valid result run in this
 * process, under a FpTrapsOff made before StartRunTime so that the traps do not leak into later
 * tests. Whatever must stop runs in the child of an EXPECT_EXIT, which checks exit code and
 * message. The integer conversions run both with the traps on and with them masked, since each
 * state has its own way to the error.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "runtime/extended.h"
#include "runtime/runerror.h"

namespace {

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();

// Death-test children start the run time as the program does: traps on. A
// test that turns them on in this process restores the start state with a
// FpTrapsOff made before, which restores what it found.
void StartRunTime() {
  InitRunTime();
  InitFloatingPoint();
}

struct IntRow {
  Extended value;
  std::int32_t result;
};

TEST(RoundEven, RoundsToNearestWithTiesToEven) {
  // Ties decide the rows at the lower border: -2147483648.5 lies halfway between -2147483649 and
  // -2147483648 and takes the even one, which still fits; -2147483647.5 goes to -2147483648 as
  // well.
  const IntRow rows[] = {{0.5L, 0},
                         {1.5L, 2},
                         {2.5L, 2},
                         {-0.5L, 0},
                         {-1.5L, -2},
                         {-2.5L, -2},
                         {2.4999L, 2},
                         {-7.6L, -8},
                         {2147483647.4L, 2147483647},
                         {-2147483648.5L, INT32_MIN},
                         {-2147483647.5L, INT32_MIN},
                         {-2147483648.0L, INT32_MIN}};
  // Made first and so destroyed last: masked below puts the traps back on, then this one restores
  // the state from before StartRunTime.
  FpTrapsOff restoresTheStartState;
  StartRunTime();
  for (const IntRow& row : rows)
    EXPECT_EQ(RoundEven(row.value), row.result) << static_cast<double>(row.value);
  FpTrapsOff masked;
  for (const IntRow& row : rows)
    EXPECT_EQ(RoundEven(row.value), row.result) << static_cast<double>(row.value);
}

TEST(TruncInt, TruncatesTowardZero) {
  // -2147483648.9 is below the range but its integer part is not, so the range has to be judged
  // after the cut.
  const IntRow rows[] = {{2.9L, 2},
                         {-2.9L, -2},
                         {0.99L, 0},
                         {2147483647.9L, 2147483647},
                         {-2147483648.9L, INT32_MIN},
                         {-2147483648.0L, INT32_MIN}};
  FpTrapsOff restoresTheStartState;
  StartRunTime();
  for (const IntRow& row : rows) EXPECT_EQ(TruncInt(row.value), row.result) << static_cast<double>(row.value);
  FpTrapsOff masked;
  for (const IntRow& row : rows) EXPECT_EQ(TruncInt(row.value), row.result) << static_cast<double>(row.value);
}

// The leading anchor ties the message to the start of the child's error output, so other text
// before it fails the match.
constexpr const char* Line207 = "^Runtime error 207 at 0x[0-9a-f]+.*\\.\n$";

// Both ways to the stop: the trapping store, and the check when the traps are
// masked for third-party code.
TEST(ConversionDeathTest, OutOfRangeOrNaNStopsWithError207) {
  // The first two are near misses after rounding: the tie 2147483647.5 goes to the even
  // 2147483648, and -2147483648.6 to -2147483649.
  const Extended roundEvenOut[] = {2147483647.5L, -2147483648.6L, 1e10L, -1e4000L, NaN};
  for (Extended x : roundEvenOut) {
    EXPECT_EXIT((StartRunTime(), RoundEven(x)), testing::ExitedWithCode(207), Line207)
        << static_cast<double>(x);
    // The unnamed FpTrapsOff lives to the end of the full expression, so the traps are still
    // masked while RoundEven runs.
    EXPECT_EXIT((StartRunTime(), FpTrapsOff(), RoundEven(x)), testing::ExitedWithCode(207), Line207);
  }
  const Extended truncIntOut[] = {2147483648.0L, -2147483649.0L, 1e10L, NaN};
  for (Extended x : truncIntOut) {
    EXPECT_EXIT((StartRunTime(), TruncInt(x)), testing::ExitedWithCode(207), Line207)
        << static_cast<double>(x);
    EXPECT_EXIT((StartRunTime(), FpTrapsOff(), TruncInt(x)), testing::ExitedWithCode(207), Line207);
  }
}

TEST(TruncReal, KeepsTheIntegerPartAndFracPartTheRest) {
  // The fraction keeps the sign of the value, so that whole and fraction add up to it. 1e30 is
  // above 2^63, where an Extended has no fraction bits left, and has to come back unchanged.
  const struct {
    Extended value, whole, fraction;
  } rows[] = {{2.75L, 2.0L, 0.75L}, {-2.75L, -2.0L, -0.75L}, {0.25L, 0.0L, 0.25L}, {1e30L, 1e30L, 0.0L}};
  FpTrapsOff restoresTheStartState;
  StartRunTime();
  for (const auto& row : rows) {
    EXPECT_EQ(TruncReal(row.value), row.whole);
    EXPECT_EQ(FracPart(row.value), row.fraction);
  }
}

TEST(ToDouble, RoundsToNearest) {
  FpTrapsOff restoresTheStartState;
  StartRunTime();
  EXPECT_EQ(ToDouble(0.1L), 0.1);
  EXPECT_EQ(ToDouble(1.0L + std::ldexp(1.0L, -53)), 1.0);  // a tie goes to even
  // Halfway between 1 + 2^-52 and 1 + 2^-51; the second has the even last bit.
  EXPECT_EQ(ToDouble(1.0L + 3 * std::ldexp(1.0L, -53)), 1.0 + std::ldexp(1.0, -51));
  // Above DBL_MAX by far less than half a unit in the last place, so it rounds back to DBL_MAX and
  // is no overflow.
  EXPECT_EQ(ToDouble(DBL_MAX * (1.0L + std::ldexp(1.0L, -60))), DBL_MAX);
  EXPECT_EQ(ToDouble(1e-400L), 0.0);  // underflow is masked
  EXPECT_EQ(ToSingle(0.1L), 0.1f);
  EXPECT_EQ(ToSingle(FLT_MAX * (1.0L + std::ldexp(1.0L, -30))), FLT_MAX);
}

TEST(ToDoubleDeathTest, TooLargeStopsWithError205) {
  const char* line = "^Runtime error 205 at 0x[0-9a-f]+.*\\.\n$";
  EXPECT_EXIT((StartRunTime(), ToDouble(1e309L)), testing::ExitedWithCode(205), line);
  EXPECT_EXIT((StartRunTime(), FpTrapsOff(), ToDouble(-1e309L)), testing::ExitedWithCode(205), line);
  EXPECT_EXIT((StartRunTime(), ToSingle(1e39L)), testing::ExitedWithCode(205), line);
  EXPECT_EXIT((StartRunTime(), FpTrapsOff(), ToSingle(1e39L)), testing::ExitedWithCode(205), line);
}

// Volatile operands keep the compiler from working out results at compile time, and the volatile
// Sink and Flag keep it from dropping an unused operation; either would leave no instruction to
// fault.
volatile Extended One = 1.0L;
volatile Extended Zero = 0.0L;
volatile Extended Huge = 1e4000L;
volatile Extended QuietNaN = NaN;
volatile double OneDouble = 1.0;
volatile double ZeroDouble = 0.0;
volatile double NaNDouble = std::numeric_limits<double>::quiet_NaN();
volatile Extended Sink;
volatile bool Flag;

// Extended arithmetic runs on the x87 unit and double on SSE, each with its own mask bits, so both
// are tried.
TEST(FloatingPointDeathTest, FaultingArithmeticStops) {
  EXPECT_EXIT(
      {
        StartRunTime();
        Sink = One / Zero;
      },
      testing::ExitedWithCode(200), "^Runtime error 200 at .*\\.\n$");
  EXPECT_EXIT(
      {
        StartRunTime();
        Sink = Huge * Huge;
      },
      testing::ExitedWithCode(205), "^Runtime error 205 at .*\\.\n$");
  // Zero divided by zero is an invalid operation, not a division by zero, hence 207 and not 200.
  EXPECT_EXIT(
      {
        StartRunTime();
        Sink = Zero / Zero;
      },
      testing::ExitedWithCode(207), Line207);
  EXPECT_EXIT(
      {
        StartRunTime();
        Sink = OneDouble / ZeroDouble;
      },
      testing::ExitedWithCode(200), "^Runtime error 200");
  EXPECT_EXIT(
      {
        StartRunTime();
        Sink = ZeroDouble / ZeroDouble;
      },
      testing::ExitedWithCode(207), Line207);
}

// g++ compiles the ordered comparisons of long double to fcomi and of double
// to comisd, both of which signal on a quiet NaN.
TEST(FloatingPointDeathTest, OrderedComparisonWithNaNStops) {
  EXPECT_EXIT(
      {
        StartRunTime();
        Flag = QuietNaN < One;
      },
      testing::ExitedWithCode(207), Line207);
  EXPECT_EXIT(
      {
        StartRunTime();
        Flag = One >= QuietNaN;
      },
      testing::ExitedWithCode(207), Line207);
  EXPECT_EXIT(
      {
        StartRunTime();
        Flag = NaNDouble > OneDouble;
      },
      testing::ExitedWithCode(207), Line207);
}

// Equality uses the quiet comparison, which raises nothing for a quiet NaN. The first half gives
// false and the second true, so Flag is set and the child leaves with 0.
TEST(FloatingPointDeathTest, EqualityWithNaNIsQuiet) {
  EXPECT_EXIT(
      {
        StartRunTime();
        Flag = QuietNaN == QuietNaN || QuietNaN != QuietNaN;
        std::exit(Flag ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(InitFloatingPoint, CarriesSixtyFourBitsAndMasksTheHarmlessFaults) {
  // 2^-63 is the last bit of a 64-bit significand next to 1. With the precision set to 53 bits the
  // sum would round to One and the child would leave with 1.
  EXPECT_EXIT(
      {
        StartRunTime();
        Sink = One + std::ldexp(1.0L, -63);
        const bool fullPrecision = Sink != One;
        Sink = One / 3;                              // inexact
        Sink = std::ldexp(1.0L, -16000) * 1e-1000L;  // underflow and denormal
        std::exit(fullPrecision ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FpTrapsOff, MasksTheFaultsAndRestoresWithoutALateTrap) {
  // The x87 unit reports a flagged fault at its next instruction once that fault is unmasked, so
  // the guard has to clear the flags before it restores the masks. The additions after the block
  // would meet such a late trap.
  EXPECT_EXIT(
      {
        StartRunTime();
        {
          FpTrapsOff guard;
          Sink = One / Zero;
          Sink = Zero / Zero;
          Flag = QuietNaN < One;
          volatile double d = OneDouble / ZeroDouble;
          (void)d;
        }
        Sink = One + One;
        volatile double d = OneDouble + OneDouble;
        (void)d;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        StartRunTime();
        { FpTrapsOff guard; }
        Sink = One / Zero;
      },
      testing::ExitedWithCode(200), "^Runtime error 200");
  EXPECT_EXIT(
      {
        StartRunTime();
        { FpTrapsOff guard; }
        Sink = OneDouble / ZeroDouble;
      },
      testing::ExitedWithCode(200), "^Runtime error 200");
}

}  // namespace
