/*
 * Checks the text FormatReal makes of an Extended for a width and a number of decimals, one table
 * of rows per rule. Decimals of zero or more ask for fixed notation, a negative number for
 * scientific. Rounding works on at most 18 decimal digits and not on the binary value, and a fixed
 * text longer than its width is kept whole.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "runtime/formatreal.h"

namespace {

struct Row {
  Extended value;
  int width;
  int decimals;
  std::string text;
};

// The program formats with the traps on; the digit generation must not raise.
// They stay on to the end of this program, which formats and nothing else.
class FormatReal : public testing::Test {
 protected:
  void SetUp() override { InitFloatingPoint(); }
};

void Expect(const Row& row) {
  // The leading :: is needed because the fixture class of the same name hides the function in this
  // namespace.
  EXPECT_EQ(std::string(::FormatReal(row.value, row.width, row.decimals).View()), row.text)
      << "value " << static_cast<double>(row.value) << " width " << row.width << " decimals " << row.decimals;
}

TEST_F(FormatReal, FixedNotationRoundsTheDecimalDigits) {
  // Decimals stop at 18, as the row asking for 25 shows, and digits past the eighteenth
  // significant one are zeros. A negative value that rounds to zero keeps its minus; negative zero
  // itself has none.
  const Row rows[] = {
      {125.0L / 3, 0, 2, "41.67"},
      {100.0L, 0, 2, "100.00"},
      {0.005L, 0, 2, "0.01"},
      {99.999L, 0, 2, "100.00"},
      {9.995L, 0, 2, "10.00"},  // the binary value lies below 9.995; its 18 digits do not
      {0.004L, 0, 2, "0.00"},
      {0.05L, 0, 2, "0.05"},
      {0.0005L, 0, 3, "0.001"},
      {1.5e-5L, 0, 6, "0.000015"},
      {1.5e-20L, 0, 2, "0.00"},
      {-0.001L, 0, 2, "-0.00"},
      {-1.5e-20L, 0, 2, "-0.00"},
      {-0.0L, 0, 2, "0.00"},
      {2.5L, 0, 0, "3"},  // half up, not to even
      {-0.5L, 0, 0, "-1"},
      {0.49L, 0, 0, "0"},
      {99999.5L, 0, 0, "100000"},
      {123.456L, 0, 0, "123"},
      {0.0L, 0, 0, "0"},
      {1.0L / 3, 0, 18, "0.333333333333333333"},
      {2.0L / 3, 0, 18, "0.666666666666666667"},
      {2.0L / 3, 0, 25, "0.666666666666666667"},
      {123456789.125L, 0, 18, "123456789.125000000000000000"},
      {9.99e35L, 0, 2, "999" + std::string(33, '0') + ".00"},
  };
  for (const Row& row : rows) Expect(row);
}

TEST_F(FormatReal, TickLabelsAreRightAlignedAndNeverCut) {
  const Row rows[] = {
      {0.0L, 5, 2, " 0.00"},           {100.0L, 5, 2, "100.00"},      {-2.5L, 5, 2, "-2.50"},
      {3.14159L, 10, 3, "     3.142"}, {12345.678L, 3, 1, "12345.7"}, {7.0L, -4, 1, "7.0"},
  };
  for (const Row& row : rows) Expect(row);
}

TEST_F(FormatReal, ScientificNotationHasWidthLessEightDigits) {
  // Sign column, point and the six characters of the exponent take eight places, so width 23
  // leaves 15 digits and width 12 leaves 4. Widths 0 and 5 still get two digits. Width 40 gets 18
  // digits, a text of 26 characters, and 14 blanks.
  const Row rows[] = {
      {2.5L, 23, -1, " 2.50000000000000E+0000"},
      {0.0L, 23, -1, " 0.00000000000000E+0000"},
      {-2.5L, 23, -1, "-2.50000000000000E+0000"},
      {0.00025L, 12, -1, " 2.500E-0004"},
      {9.9999999999999995L, 23, -1, " 1.00000000000000E+0001"},
      {123456.0L, 0, -1, " 1.2E+0005"},
      {125000.0L, 5, -1, " 1.3E+0005"},
      {2.5L, 40, -1, std::string(14, ' ') + " 2.50000000000000000E+0000"},
      {1e-4000L, 23, -1, " 1.00000000000000E-4000"},
      {-1e4000L, 23, -1, "-1.00000000000000E+4000"},
      {std::numeric_limits<Extended>::max(), 23, -1, " 1.18973149535723E+4932"},
      {std::numeric_limits<Extended>::denorm_min(), 23, -1, " 3.64519953188247E-4951"},
  };
  for (const Row& row : rows) Expect(row);
}

TEST_F(FormatReal, FixedSwitchesToEighteenDigitsFromTenToThe36) {
  // The text is 26 characters long, so width 30 puts four blanks before it.
  const Row rows[] = {
      {1e36L, 0, 2, " 1.00000000000000000E+0036"},
      {-1e36L, 30, 0, "    -1.00000000000000000E+0036"},
      {1e4000L, 0, 2, " 1.00000000000000000E+4000"},
  };
  for (const Row& row : rows) Expect(row);
}

TEST_F(FormatReal, NaNAndInfinitiesGetAWord) {
  // The width still applies to the words: 5 - 3 = 2 blanks before NaN, 23 - 4 = 19 before -Inf.
  const Row rows[] = {
      {std::numeric_limits<Extended>::quiet_NaN(), 5, 2, "  NaN"},
      {std::numeric_limits<Extended>::infinity(), 5, 2, " +Inf"},
      {-std::numeric_limits<Extended>::infinity(), 23, -1, std::string(19, ' ') + "-Inf"},
  };
  for (const Row& row : rows) Expect(row);
}

}  // namespace
