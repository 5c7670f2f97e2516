// Decimal text of a real value in fixed or scientific notation, right-aligned
// in a field; the console lines and the tick labels use it.
#pragma once
#include "runtime/extended.h"
#include "runtime/shortstring.h"

/// decimals >= 0: fixed notation with that many decimals (at most 18);
/// decimals < 0: scientific notation with width - 8 significant digits
/// (2 to 18). Shorter texts get blanks in front; longer ones are not cut.
ShortString FormatReal(Extended value, int width, int decimals);
