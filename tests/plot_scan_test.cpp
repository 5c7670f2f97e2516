/*
 * Tests the scans that find the smallest and largest x or y of a series and scale the axis from
 * them. Where a scaled result is expected, the axis is first scaled directly from the known
 * extremes and its state recorded; then the plot state is reset, the scan runs and both states are
 * compared. Axis state and field types are global, so the reset between the two steps keeps the
 * first from passing for the second.
 */
#include "plot/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plot/axis.h"
#include "plot/series.h"
#include "plot/settings.h"
#include "runtime/runerror.h"

namespace {
// The comparison is exact, without tolerance, because both sides come out of the same scaling
// code. Since fixed takes part, a scan that leaves the axis free does not equal a scaled one.
struct AxisSnapshot {
  Extended min, range, step;
  std::int16_t ticks;
  bool fixed;
  bool operator==(const AxisSnapshot&) const = default;
};

AxisSnapshot X() { return {XMin(), XRange(), XStep(), XTicks(), XRangeFixed()}; }
AxisSnapshot Y() { return {YMin(), YRange(), YStep(), YTicks(), YRangeFixed()}; }

// Used for failure messages only. Values are shortened to double for printing, so two unequal
// snapshots can look the same in the output.
std::ostream& operator<<(std::ostream& os, const AxisSnapshot& a) {
  return os << "min " << static_cast<double>(a.min) << " range " << static_cast<double>(a.range)
            << " step " << static_cast<double>(a.step) << " ticks " << a.ticks
            << (a.fixed ? " fixed" : " free");
}

// What ScaleXAxis makes of (lo, hi), to compare a scan's result with.
AxisSnapshot XAxisOf(Extended lo, Extended hi) {
  // The axis stays scaled when this returns, so callers reset again before they scan.
  ResetPlotState();
  PlotInit();
  ScaleXAxis(lo, hi);
  return X();
}

// Stores v in the field type of code.
std::vector<std::uint8_t> Stored(std::uint16_t code, Extended v) {
  std::vector<std::uint8_t> b(TypeInfoTable[code]);
  // Copies as many bytes as the type table gives for the code, so that size must agree with the
  // type each case casts to.
  auto put = [&](auto x) { std::memcpy(b.data(), &x, b.size()); };
  switch (code) {
    case FieldInt16: put(static_cast<std::int16_t>(v)); break;
    case FieldInt32: put(static_cast<std::int32_t>(v)); break;
    case FieldDouble: put(static_cast<double>(v)); break;
    case FieldSingle: put(static_cast<float>(v)); break;
    // An Extended takes up more memory than its 10 value bytes; only those 10 belong in the
    // record.
    case FieldExtended: std::memcpy(b.data(), &v, 10); break;
    case FieldInt64: put(static_cast<std::int64_t>(v)); break;
    case FieldWord: put(static_cast<std::uint16_t>(v)); break;
    case FieldByte: put(static_cast<std::uint8_t>(v)); break;
    default: ADD_FAILURE() << "no writer for code " << code;
  }
  return b;
}

// Records of an x field of the given code and a one-byte y field holding
// the record's index.
std::vector<std::uint8_t> Series(std::uint16_t xcode, const std::vector<std::vector<std::uint8_t>>& xs) {
  // Records are packed without padding: an FieldInt16 x gives records of 3 bytes, two for x and
  // one for the index.
  std::vector<std::uint8_t> s;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    s.insert(s.end(), xs[i].begin(), xs[i].end());
    s.push_back(static_cast<std::uint8_t>(i));
  }
  // Setting the types is a side effect callers rely on. It has to come after their reset, which
  // brings back the default layout.
  SetXYTypes(xcode, FieldByte);
  return s;
}

class RangeScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlotState();
    PlotInit();
  }
};

TEST_F(RangeScan, FindsTheTrueExtremesForEveryValueCode) {
  struct Row {
    std::uint16_t code;
    std::vector<Extended> values;  // records 0, 1, 2
    Extended min, max;
  };
  const Extended two53 = 9007199254740992.0L;
  // Signedness must come from the code: 65535 as a word and -1 as an Int16 are the same two bytes,
  // FF FF. The double row expects -0.3 and 0.2 rounded to double, because storing them has already
  // rounded them.
  const Row rows[] = {
      {FieldByte, {7, 3, 9}, 3, 9},
      {FieldWord, {1, 65535, 5}, 1, 65535},
      {FieldInt16, {1, -1, 5}, -1, 5},
      {FieldInt32, {3, -100000, 70000}, -100000, 70000},
      {FieldInt64, {two53 + 1, two53, two53 + 2}, two53, two53 + 2},
      {FieldDouble, {0.1L, -0.3L, 0.2L}, static_cast<Extended>(-0.3), static_cast<Extended>(0.2)},
      {FieldSingle, {0.5L, 0.25L, -0.75L}, -0.75L, 0.5L},
      {FieldExtended, {1.0L / 3, 2.0L / 3, -1.0L / 3}, -1.0L / 3, 2.0L / 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "code " << row.code);
    const AxisSnapshot expected = XAxisOf(row.min, row.max);
    ResetPlotState();
    PlotInit();
    std::vector<std::vector<std::uint8_t>> xs;
    for (Extended v : row.values) xs.push_back(Stored(row.code, v));
    const std::vector<std::uint8_t> series = Series(row.code, xs);
    ScanXRange(series.data(), 0, 2);
    EXPECT_EQ(X(), expected);
  }
}

// The first byte is the exponent, 0x81 for values from 1 up to 2, and the top bit of the last byte
// is the sign. So 0x82 with 0xA0 is -1.25 times 2, or -2.5.
TEST_F(RangeScan, Float48FieldsCompareByValue) {
  // 0.5, -2.5, 1.25: the byte patterns do not order like the values.
  const std::uint8_t series[] = {0x80, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0,
                                 0x82, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 0, 0,
                                 0x81, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0};
  const AxisSnapshot expected = XAxisOf(-2.5L, 1.25L);
  ResetPlotState();
  PlotInit();
  ScanXRange(series, 0, 2);
  EXPECT_EQ(X(), expected);
}

TEST_F(RangeScan, RecordZeroCountsOutsideTheRange) {
  // Records 3 to 5 hold 20, 60 and 30. A scan of these alone would start the axis from 20, so the
  // expected 1 can only come from record 0.
  const AxisSnapshot expected = XAxisOf(1, 60);
  ResetPlotState();
  PlotInit();
  const std::vector<std::uint8_t> series = Series(
      FieldByte, {{1}, {50}, {50}, {20}, {60}, {30}, {0}});
  ScanXRange(series.data(), 3, 5);
  EXPECT_EQ(X(), expected) << "record 0's 1 is the minimum, record 6's 0 lies outside";
}

TEST_F(RangeScan, FirstAboveLastScalesRecordZeroAlone) {
  // Record 0 supplies the starting minimum and maximum, and the range 2 to 1 adds no record, so
  // both stay 8.
  const AxisSnapshot expected = XAxisOf(8, 8);
  ResetPlotState();
  PlotInit();
  const std::vector<std::uint8_t> series = Series(FieldByte, {{8}, {2}, {90}});
  ScanXRange(series.data(), 2, 1);
  EXPECT_EQ(X(), expected);
}

TEST_F(RangeScan, YScanReadsFieldTwo) {
  // XAxisOf covers only the x axis, so the expected y state is made here by hand.
  ScaleYAxis(-2, 12);
  const AxisSnapshot expected = Y();
  ResetPlotState();
  PlotInit();
  SetXYTypes(FieldByte, FieldInt16);
  // x, then y low and high byte, per record: y = 5, -2, 12.
  const std::uint8_t series[] = {100, 0x05, 0x00,  200, 0xFE, 0xFF,  50, 0x0C, 0x00};
  ScanYRange(series, 0, 2);
  EXPECT_EQ(Y(), expected);
  EXPECT_FALSE(XRangeFixed());
}

TEST_F(RangeScan, NoRecordSizeOrNoValueLeavesTheAxisAlone) {
  const std::uint8_t series[] = {5, 6, 7, 8, 9, 10};
  // Gives the axis a state that differs from the reset one, so that an unwanted change would show.
  ScaleXAxis(0, 1234.5L);
  const AxisSnapshot before = X();
  SetFieldCount(0);
  ScanXRange(series, 0, 2);
  EXPECT_EQ(X(), before) << "FieldCount 0";

  // The axis is fixed by the scaling above; without this reset the checks for a free axis could
  // not hold.
  ResetPlotState();
  PlotInit();
  SetXYTypes(FieldEmpty, FieldEmpty);
  ScanXRange(series, 0, 2);
  EXPECT_FALSE(XRangeFixed()) << "only empty fields";

  // The byte y field still gives the records a size here, so this case differs from FieldCount 0:
  // only the x value is missing.
  SetXYTypes(0, FieldByte);
  ScanXRange(series, 0, 2);
  EXPECT_FALSE(XRangeFixed()) << "code 0 holds no value";
}

// GoogleTest runs suites whose names end in DeathTest before the others.
class RangeScanDeathTest : public RangeScan {};

TEST_F(RangeScanDeathTest, NaNInAFloatingFieldStopsWith207) {
  const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
  for (std::uint16_t code : {FieldDouble, FieldSingle, FieldExtended}) {
    SCOPED_TRACE(::testing::Message() << "code " << code);
    // The NaN sits in record 1, between two valid values, so the scan meets it while comparing and
    // not as its starting value.
    const std::vector<std::uint8_t> series =
        Series(code, {Stored(code, 1), Stored(code, nan), Stored(code, 2)});
    EXPECT_EXIT(
        {
          InitRunTime();
          InitFloatingPoint();
          ScanXRange(series.data(), 0, 2);
        },
        ::testing::ExitedWithCode(207), "Runtime error 207 at .*\\.");
  }
}
}  // namespace
