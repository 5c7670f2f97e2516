#include "analysis/progress.h"

#include <cstdint>
#include <string_view>

#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/formatreal.h"

namespace {

bool Quiet = false;

// The digits of a pass's display, done / total * 100 to hundredths, for
// 0 <= done <= total, total > 0, ending at end; returns where they begin.
char* PercentDigits(std::int32_t done, std::int32_t total, char* end) {
  // The display shows v = done / total * 100 formed in extended, within
  // 2^-63 v of the exact quotient q. The formatter rounds v to 18 significant
  // digits (a move of up to 5e-19 v, at least) and then half up to hundredths.
  // Where q is a half hundredth, v is too near it not to become it, and goes
  // up; elsewhere q is at least 1 / (200 total) away from one, far more than
  // both moves, so v goes as q goes. The exact quotient decides.
  const std::int64_t scaled = std::int64_t{done} * 10000;
  // Both below 2^53, so the double quotient, truncated, is within one of the
  // whole quotient, and the remainder (formed exactly) puts it right: a
  // division in doubles costs a fraction of one in 64-bit integers.
  std::int64_t hundredths = static_cast<std::int64_t>(static_cast<double>(scaled) / static_cast<double>(total));
  std::int64_t remainder = scaled - hundredths * total;
  if (remainder < 0) {
    --hundredths;
    remainder += total;
  } else if (remainder >= total) {
    ++hundredths;
    remainder -= total;
  }
  if (2 * remainder >= total) ++hundredths;
  // At most 100.00: up to three digits, the point, two decimals.
  char* at = end;
  *--at = static_cast<char>('0' + hundredths % 10);
  *--at = static_cast<char>('0' + hundredths / 10 % 10);
  *--at = '.';
  std::int64_t whole = hundredths / 100;
  do {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  return at;
}

bool IsPassDisplay(std::int32_t done, std::int32_t total) { return total > 0 && done >= 0 && done <= total; }

}  // namespace

ShortString FormatPercent(std::int32_t done, std::int32_t total) {
  if (!IsPassDisplay(done, total)) {
    // Not a display of a pass: the general formatter, on the value formed as
    // the display forms it (which also stops as it does on a zero total).
    return FormatReal(static_cast<Extended>(done) / static_cast<Extended>(total) * 100.0L, 0, 2);
  }
  char text[8];
  const char* begin = PercentDigits(done, total, text + sizeof text);
  return ShortString(std::string_view(begin, static_cast<std::size_t>(text + sizeof text - begin)));
}

void SetQuiet(bool quiet) { Quiet = quiet; }

void ShowProgress(std::int32_t done, std::int32_t total) {
  if (Quiet) {
    // The cursor is left as a display leaves it, so that the dialogue's lines
    // stand on the screen where they always do, and on a pipe follow each
    // other with no empty line between them.
    GotoXY(WhereX(), WhereY());
    return;
  }
  BeginConsoleBatch();
  const int column = WhereX();
  const int row = WhereY();
  // FormatReal(done / total * 100, 0, 2), at a fraction of its cost: a pass
  // shows 100,000 of these for 50 million records. Divided first, then
  // scaled: 500 of 1200 shows 41.67.
  if (IsPassDisplay(done, total)) {
    char text[8];
    char* begin = PercentDigits(done, total, text + sizeof text);
    *--begin = '%';
    Write(std::string_view(begin, static_cast<std::size_t>(text + sizeof text - begin)));
  } else {
    Write("%");
    Write(FormatPercent(done, total).View());
  }
  WriteLn();
  GotoXY(column, row);
  EndConsoleBatch();
}

