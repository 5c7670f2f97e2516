// Range scans: the smallest and largest x (field 1) or y (field 2) of a data
// series, handed to ScaleXAxis or ScaleYAxis. Record 0, at the series'
// address, always counts, whatever the range; then records first to last,
// both included (none when first > last). Fields are read in their own type
// and compared exactly. The axis is left alone when RecordSize is 0 or the
// field holds no value. A NaN met by a comparison stops with run-time error 207.
#pragma once
#include <cstdint>

void ScanXRange(const void* series, std::int16_t first, std::int16_t last);
void ScanYRange(const void* series, std::int16_t first, std::int16_t last);
