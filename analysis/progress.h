// The progress display of a pass: "%" and the share of the records read, with
// two decimals, then a line end, the cursor back at the "%" so that the next
// display overwrites this one. The passes are given it (or the hook's that
// holds them, hold.h); the driver's --quiet turns it off.
#pragma once
#include <cstdint>

#include "runtime/shortstring.h"

/// "%" and done / total * 100 with two decimals, then a line end; the cursor
/// goes back to the "%", so the next display overwrites this one.
void ShowProgress(std::int32_t done, std::int32_t total);
/// ShowProgress(i, total) for i = first, first + step, ... up to last (step
/// above 0), in order: the same screen and the same bytes, at a fraction of
/// the cost where the console can take them at once.
void ShowProgressRun(std::int32_t first, std::int32_t last, std::int32_t step, std::int32_t total);
/// FormatReal(done / total * 100, 0, 2), the text of a progress display,
/// without the general formatter's cost.
ShortString FormatPercent(std::int32_t done, std::int32_t total);

/// --quiet: the displays write nothing.
void SetQuiet(bool quiet);
