// Data series: caller-owned arrays of fixed-size records of up to ten typed
// fields, passed by the address of record 0. The library holds one record
// layout for every series (FieldCount, FieldTypes, FieldSizes) and only reads
// a series, during the call that receives it. Field 1 is x, field 2 is y.
// Record i starts i * RecordSize bytes after the address, RecordSize being the
// sum of FieldSizes[1..FieldCount]; field n lies at the sum of
// FieldSizes[1..n-1] inside it. Nothing is range-checked: layouts with
// FieldCount outside 1..10, fields above FieldCount and series reaching
// beyond 65,536 bytes from their address are not supported.
#pragma once
#include <array>
#include <cstdint>

#include "runtime/extended.h"

/// Type codes of a field. The value codes are 2, 3 and 5 to 11; code 4 is an
/// empty field; every other code has no table entry.
constexpr std::uint8_t FieldInt16 = 2, FieldInt32 = 3, FieldEmpty = 4, FieldFloat48 = 5,
                       FieldDouble = 6, FieldSingle = 7, FieldExtended = 8, FieldInt64 = 9,
                       FieldWord = 10, FieldByte = 11;

/// Size in bytes of a field by type code; 0 where a code has no entry.
constexpr std::array<std::uint8_t, 12> TypeInfoTable = {0, 0, 2, 4, 0, 6, 8, 4, 10, 8, 2, 1};

/// Per-field tables, indexed 1..10 (entry 0 is unused).
using FieldTable = std::array<std::uint8_t, 11>;

const std::int16_t& FieldCount();
const FieldTable& FieldTypes();
const FieldTable& FieldSizes();

/// True for the nine codes that hold a value.
constexpr bool IsValueCode(std::uint16_t code) {
  return code >= 2 && code <= 11 && code != FieldEmpty;
}

/// 1 <= n <= 10: field n gets the code (its low 8 bits) and the code's size.
/// Any other n changes nothing.
void SetFieldType(std::int16_t n, std::uint16_t code);
/// No range test.
void SetFieldCount(std::int16_t k);
/// Two fields, x of xcode and y of ycode.
void SetXYTypes(std::uint16_t xcode, std::uint16_t ycode);

/// Bytes per record: FieldSizes[1..FieldCount] summed in 32 bits.
std::int32_t RecordSize();
/// Byte offset of field n inside a record.
std::int32_t FieldOffset(std::int32_t n);

/// Field n of record i as an extended value (exact for every value code);
/// 0 for a field that holds no value.
Extended FieldValue(const void* series, std::int32_t i, std::int32_t n);

namespace detail {
/// Every entry of FieldTypes := code and of FieldSizes := size (PlotInit).
void FillFieldTables(std::uint8_t code, std::uint8_t size);
/// Load-time layout (part of ResetPlotState): two fields, all codes and sizes 0.
void ResetSeriesLayout();
}  // namespace detail
