#include "plot/scan.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "plot/axis.h"
#include "plot/series.h"
#include "runtime/float48.h"
#include "runtime/runerror.h"

namespace {
template <typename T>
T Read(const std::uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

template <>
Extended Read<Extended>(const std::uint8_t* at) {
  Extended v = 0;
  std::memcpy(&v, at, 10);  // the record holds the 10 bytes of the format only
  return v;
}

// Comparable value of a field: the stored value itself, Float48 by its exact
// extended value.
template <typename T>
auto Key(T v) {
  if constexpr (std::is_same_v<T, Float48>)
    return ToExtended(v);
  else
    return v;
}

// A NaN is not ordered: comparing one is an invalid operation (207). The
// test is made here, not left to the comparisons, because g++ turns
// "if (v > max) max = v" on long double into fucomi and fcmov, which do not
// signal a quiet NaN.
template <typename T>
void CheckOrdered(T v) {
  if constexpr (std::is_floating_point_v<T>)
    if (std::isnan(v)) RunError(207);
}

template <typename T>
void Scan(const void* series, std::int32_t n, std::int16_t first, std::int16_t last,
          void (*scale)(Extended, Extended)) {
  const auto* base = static_cast<const std::uint8_t*>(series);
  const std::int32_t offset = FieldOffset(n);
  auto min = Key(Read<T>(base + offset));
  auto max = min;
  const std::int32_t recordSize = RecordSize();
  if (recordSize == 0) return;
  if (first <= last) CheckOrdered(min);
  // Counted in 32 bits, so that last = 32767 still ends the loop.
  for (std::int32_t i = first; i <= last; ++i) {
    const auto v = Key(Read<T>(base + i * recordSize + offset));
    CheckOrdered(v);
    if (v > max) max = v;
    if (v < min) min = v;
  }
  scale(static_cast<Extended>(min), static_cast<Extended>(max));
}

void ScanField(const void* series, std::int32_t n, std::int16_t first, std::int16_t last,
               void (*scale)(Extended, Extended)) {
  switch (FieldTypes()[n]) {
    case FieldInt16: return Scan<std::int16_t>(series, n, first, last, scale);
    case FieldInt32: return Scan<std::int32_t>(series, n, first, last, scale);
    case FieldFloat48: return Scan<Float48>(series, n, first, last, scale);
    case FieldDouble: return Scan<double>(series, n, first, last, scale);
    case FieldSingle: return Scan<float>(series, n, first, last, scale);
    case FieldExtended: return Scan<Extended>(series, n, first, last, scale);
    case FieldInt64: return Scan<std::int64_t>(series, n, first, last, scale);
    case FieldWord: return Scan<std::uint16_t>(series, n, first, last, scale);
    case FieldByte: return Scan<std::uint8_t>(series, n, first, last, scale);
    default: return;  // no value to scan: the axis keeps its state
  }
}
}  // namespace

void ScanXRange(const void* series, std::int16_t first, std::int16_t last) {
  ScanField(series, 1, first, last, ScaleXAxis);
}

void ScanYRange(const void* series, std::int16_t first, std::int16_t last) {
  ScanField(series, 2, first, last, ScaleYAxis);
}
