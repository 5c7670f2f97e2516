/*
 * Checks how series records are laid out and decoded. A test sets field types or the field count
 * and looks at the sizes and offsets that follow; for decoding it builds record bytes by hand that
 * FieldValue must turn into exact numbers. FieldValue takes a record number counted from 0 and a
 * field number counted from 1. The layout is shared state, so the fixture resets and initialises
 * it before each test.
 */
#include "plot/series.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plot/settings.h"

namespace {
class FieldLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlotState();
    PlotInit();
  }
};

TEST_F(FieldLayout, DefaultIsTwoFloat48FieldsOfTwelveByteRecords) {
  EXPECT_EQ(FieldCount(), 2);
  EXPECT_EQ(FieldTypes()[1], FieldFloat48);
  EXPECT_EQ(FieldTypes()[2], FieldFloat48);
  for (int n = 3; n <= 10; ++n) EXPECT_EQ(FieldTypes()[n], 0) << "field " << n;
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(FieldSizes()[n], 6) << "field " << n;
  EXPECT_EQ(RecordSize(), 12);

  // Record 1: x = 1.0 in bytes 12..17, y = -2.5 in bytes 18..23; records 0
  // and 2 hold other values, so a wrong stride or offset reads them.
  const std::uint8_t series[36] = {
      0x80, 0, 0, 0, 0, 0,    0x80, 0, 0, 0, 0, 0x80,   // 0.5, -0.5
      0x81, 0, 0, 0, 0, 0,    0x82, 0, 0, 0, 0, 0xA0,   // 1.0, -2.5
      0x83, 0, 0, 0, 0, 0x40, 0x84, 0, 0, 0, 0, 0x08};  // 6.0, 8.5
  EXPECT_EQ(FieldValue(series, 0, 1), 0.5L);
  EXPECT_EQ(FieldValue(series, 0, 2), -0.5L);
  EXPECT_EQ(FieldValue(series, 1, 1), 1.0L);
  // The first byte is an exponent biased by 129, and the top bit of the last byte is the sign.
  // Here 0x82 gives a factor of 2, and 0xA0 gives a minus sign with the fraction 0x20/0x80 = 0.25,
  // so the value is -(1.25 * 2).
  EXPECT_EQ(FieldValue(series, 1, 2), -2.5L);
  EXPECT_EQ(FieldValue(series, 2, 1), 6.0L);
  EXPECT_EQ(FieldValue(series, 2, 2), 8.5L);
}

template <typename T>
std::vector<std::uint8_t> Bytes(T v, std::size_t size = sizeof(T)) {
  // size may be smaller than T but not larger, since that many bytes are read from v. The Extended
  // row passes 10 to leave out the padding.
  std::vector<std::uint8_t> b(size);
  std::memcpy(b.data(), &v, size);
  return b;
}

TEST_F(FieldLayout, EveryValueCodeReadsItsExactValue) {
  struct Row {
    std::uint16_t code;
    std::vector<std::uint8_t> stored;
    Extended expected;
  };
  const Extended third = 1.0L / 3;  // needs all 64 bits of the significand
  // The integers sit where a wrong sign or a narrower type on the way shows: FF FF is -1 as
  // FieldInt16 but 65535 as FieldWord, and 2^53 + 1 would round to 2^53 in a double.
  const Row rows[] = {
      {FieldInt16, {0xFF, 0xFF}, -1},
      {FieldInt16, {0x00, 0x80}, -32768},
      {FieldWord, {0xFF, 0xFF}, 65535},
      {FieldInt32, {0x00, 0x00, 0x00, 0x80}, -2147483648.0L},
      {FieldInt32, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
      {FieldFloat48, {0x82, 0, 0, 0, 0, 0xA0}, -2.5L},
      {FieldFloat48, {0, 0x12, 0x34, 0x56, 0x78, 0x9A}, 0},  // exponent byte 0 is 0.0
      {FieldDouble, Bytes(1.0 / 3), static_cast<Extended>(1.0 / 3)},
      {FieldSingle, Bytes(0.1f), static_cast<Extended>(0.1f)},
      {FieldExtended, Bytes(third, 10), third},
      {FieldInt64, Bytes<std::int64_t>((std::int64_t{1} << 53) + 1), 9007199254740993.0L},
      {FieldInt64, Bytes<std::int64_t>(-(std::int64_t{1} << 62) - 1), -4611686018427387905.0L},
      {FieldByte, {0xFF}, 255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "code " << row.code);
    // Field 1 is one byte, so field 2 starts at an odd offset; the record
    // after the one read is filled with 0xEE to catch over-long reads.
    SetXYTypes(FieldByte, row.code);
    ASSERT_EQ(FieldSizes()[2], row.stored.size());
    const std::size_t record = 1 + row.stored.size();
    // The record read is the middle one of three. With a two-byte code a record has 3 bytes, so
    // field 1 is byte 3 and field 2 is bytes 4 and 5.
    std::vector<std::uint8_t> series(3 * record, 0xEE);
    std::memcpy(series.data() + record + 1, row.stored.data(), row.stored.size());
    series[record] = 42;
    EXPECT_EQ(FieldValue(series.data(), 1, 2), row.expected);
    EXPECT_EQ(FieldValue(series.data(), 1, 1), 42);
  }
}

TEST_F(FieldLayout, Int16AndExtendedFieldsMakeTwelveByteRecords) {
  SetXYTypes(FieldInt16, FieldExtended);
  EXPECT_EQ(FieldCount(), 2);
  EXPECT_EQ(FieldSizes()[1], 2);
  EXPECT_EQ(FieldSizes()[2], 10);
  EXPECT_EQ(RecordSize(), 12);
  EXPECT_EQ(FieldOffset(2), 2);

  std::uint8_t series[24] = {};
  const std::int16_t x = -7;
  const Extended y = -1.0L / 7;
  std::memcpy(series + 12, &x, 2);
  std::memcpy(series + 14, &y, 10);
  EXPECT_EQ(FieldValue(series, 1, 1), -7);
  // -1/7 has no finite binary form, so equality fails if the value is rounded to a double on the
  // way.
  EXPECT_EQ(FieldValue(series, 1, 2), y);
}

TEST_F(FieldLayout, FieldNumbersOutsideOneToTenChangeNothing) {
  const FieldTable types = FieldTypes(), sizes = FieldSizes();
  for (std::int16_t n : {0, 11, -1, 300}) {
    SetFieldType(n, FieldExtended);
    EXPECT_EQ(FieldTypes(), types) << "field " << n;
    EXPECT_EQ(FieldSizes(), sizes) << "field " << n;
  }
}

TEST_F(FieldLayout, UntypedFieldsKeepSixBytes) {
  SetFieldCount(3);
  EXPECT_EQ(RecordSize(), 18);
  // The count stays 3 while the third size drops to 0: 6 + 6 + 0 bytes.
  SetFieldType(3, FieldEmpty);
  EXPECT_EQ(FieldSizes()[3], 0);
  EXPECT_EQ(RecordSize(), 12);
}

// Only counted fields add to the record size, so a count of 0 or less leaves nothing to add.
TEST_F(FieldLayout, CountBelowOneMakesEmptyRecords) {
  SetFieldCount(0);
  EXPECT_EQ(RecordSize(), 0);
  SetFieldCount(-3);
  EXPECT_EQ(RecordSize(), 0);
  EXPECT_EQ(FieldOffset(2), 6) << "offsets do not depend on the count";
}
}  // namespace
