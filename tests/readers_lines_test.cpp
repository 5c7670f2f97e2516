#include "readers/lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

struct RealRow {
  std::string Text;
  bool Ok;
  double Value;
  bool Beyond;
};

// Range decided by the value: long runs of zeros move the point, not the
// magnitude the exponent alone suggests.
TEST(ParseReal, DecidesRangeFromTheValueNotTheSpelling) {
  const std::string zeros400(400, '0'), zeros500(500, '0');
  const RealRow rows[] = {
      {"1" + zeros500 + "e-100", true, Inf, true},      // 1e400
      {"-1" + zeros500 + "e-100", true, -Inf, true},
      {"0." + zeros400 + "1", true, 0.0, false},        // 1e-401
      {"-0." + zeros400 + "1", true, -0.0, false},
      {"0." + zeros400 + "1e700", true, 1e299, false},  // tiny digits, large exponent: in range
      {"1" + zeros400 + "e-500", true, 1e-100, false},
      {"1" + zeros400, true, Inf, true},
      {"1e400", true, Inf, true},
      {"-1e400", true, -Inf, true},
      {"1e-400", true, 0.0, false},
      {"1.8e308", true, Inf, true},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max(), false},
      {"2e-324", true, 0.0, false},                                         // under half the least subnormal
      {"3e-324", true, std::numeric_limits<double>::denorm_min(), false},  // rounds up to it
      {"1e99999999999999999999999", true, Inf, true},
      {"1e-99999999999999999999999", true, 0.0, false},
      {"0e999999", true, 0.0, false},
      {"000000000000000000001e-5", true, 1e-5, false},
      {"+1.5", true, 1.5, false},
      {"inf", true, Inf, false},
      {"-inf", true, -Inf, false},
      {"+-1", false, 0.0, false},
      {"1e", false, 0.0, false},
      {"", false, 0.0, false},
      {"1.0.0", false, 0.0, false},
  };
  for (const RealRow& row : rows) {
    SCOPED_TRACE(row.Text.substr(0, 60));
    double value = 0.0;
    bool beyond = false;
    ASSERT_EQ(ParseReal(row.Text, value, beyond), row.Ok);
    if (!row.Ok) continue;
    EXPECT_EQ(value, row.Value);
    EXPECT_EQ(std::signbit(value), std::signbit(row.Value));
    EXPECT_EQ(beyond, row.Beyond);
  }
}

struct QuotedRow {
  std::string Text, Shown;
};

TEST(QuotedText, CutsAtACharacterAndEscapesControls) {
  std::string e20;
  for (int i = 0; i < 20; ++i) e20 += "\xc3\xa9";  // é
  const QuotedRow rows[] = {
      {"1.0.0", "\"1.0.0\""},
      {"\x1b]2;T\x07", "\"\\033]2;T\\007\""},
      {std::string(40, 'x'), "\"" + std::string(40, 'x') + "\""},
      {std::string(41, 'x'), "\"" + std::string(40, 'x') + "...\""},
      {e20, "\"" + e20 + "\""},                                    // 40 bytes: whole
      {"a" + e20, "\"a" + e20.substr(0, 38) + "...\""},            // byte 40 is within an é
      {std::string(39, 'x') + "\x1b" + "y", "\"" + std::string(39, 'x') + "\\033...\""},
  };
  for (const QuotedRow& row : rows) {
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(QuotedText(row.Text), row.Shown);
  }
}

}  // namespace
