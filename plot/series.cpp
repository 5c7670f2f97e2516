/*
 * Keeps the one record layout in file-level tables and uses it to find and decode fields. Setting
 * a field's type also sets its size, and record sizes and offsets are summed afresh from those
 * sizes on every call. The layout must therefore describe the caller's records before a series is
 * read.
 */
#include "plot/series.h"

#include <cstring>

#include "runtime/float48.h"

namespace {
std::int16_t Count = 2;
FieldTable Types = {};
FieldTable Sizes = {};

template <typename T>
T Read(const std::uint8_t* at) {
  // Copied bytewise because packed records can put a field at an address not aligned for T.
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
}  // namespace

const std::int16_t& FieldCount() { return Count; }
const FieldTable& FieldTypes() { return Types; }
const FieldTable& FieldSizes() { return Sizes; }

void SetFieldType(std::int16_t n, std::uint16_t code) {
  if (n < 1 || n > 10) return;
  Types[n] = static_cast<std::uint8_t>(code);
  // Codes of 12 and above would index past the table; they get size 0 and take no room in the
  // record.
  Sizes[n] = code < TypeInfoTable.size() ? TypeInfoTable[code] : 0;
}

void SetFieldCount(std::int16_t k) { Count = k; }

void SetXYTypes(std::uint16_t xcode, std::uint16_t ycode) {
  SetFieldCount(2);
  SetFieldType(1, xcode);
  SetFieldType(2, ycode);
}

std::int32_t RecordSize() {
  std::int32_t size = 0;
  for (std::int32_t n = 1; n <= Count && n <= 10; ++n) size += Sizes[n];
  return size;
}

std::int32_t FieldOffset(std::int32_t n) {
  std::int32_t offset = 0;
  // With an Int16 field and then a Float48 field, field 3 lies at 2 + 6 = 8. FieldCount plays no
  // part here.
  for (std::int32_t m = 1; m < n && m <= 10; ++m) offset += Sizes[m];
  return offset;
}

Extended FieldValue(const void* series, std::int32_t i, std::int32_t n) {
  if (n < 1 || n > 10) return 0;
  const auto* at = static_cast<const std::uint8_t*>(series) + RecordSize() * i + FieldOffset(n);
  switch (Types[n]) {
    case FieldInt16: return Read<std::int16_t>(at);
    case FieldInt32: return Read<std::int32_t>(at);
    case FieldFloat48: return ToExtended(Read<Float48>(at));
    case FieldDouble: return Read<double>(at);
    case FieldSingle: return Read<float>(at);
    case FieldExtended: {
      // Only the 10 bytes of the format are in the record; the rest of the
      // 16-byte long double is padding.
      Extended v = 0;
      std::memcpy(&v, at, 10);
      return v;
    }
    case FieldInt64: return static_cast<Extended>(Read<std::int64_t>(at));  // exact: 64-bit significand
    case FieldWord: return Read<std::uint16_t>(at);
    case FieldByte: return Read<std::uint8_t>(at);
    default: return 0;
  }
}

namespace detail {
void FillFieldTables(std::uint8_t code, std::uint8_t size) {
  for (std::size_t n = 1; n < Types.size(); ++n) {
    Types[n] = code;
    Sizes[n] = size;
  }
}

void ResetSeriesLayout() {
  Count = 2;
  Types = {};
  Sizes = {};
}
}  // namespace detail
