#include "analysis/progress.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/formatreal.h"

namespace {

bool Quiet = false;

// The display shows v = done / total * 100 formed in extended, within 2^-63 v
// of the exact quotient q. The formatter rounds v to 18 significant digits (a
// move of up to 5e-19 v, at least) and then half up to hundredths. Where q is
// a half hundredth, v is too near it not to become it, and goes up; elsewhere
// q is at least 1 / (200 total) away from one, far more than both moves, so v
// goes as q goes. The exact quotient decides: done * 10000 / total, its whole
// part and remainder, the hundredths rounded half up by the remainder.
struct Quotient {
  std::int64_t Whole, Remainder;
};

// For 0 <= done <= total, total > 0.
Quotient ScaledQuotient(std::int32_t done, std::int32_t total) {
  const std::int64_t scaled = std::int64_t{done} * 10000;
  // Both below 2^53, so the double quotient, truncated, is within one of the
  // whole quotient, and the remainder (formed exactly) puts it right: a
  // division in doubles costs a fraction of one in 64-bit integers.
  Quotient q{static_cast<std::int64_t>(static_cast<double>(scaled) / static_cast<double>(total)), 0};
  q.Remainder = scaled - q.Whole * total;
  if (q.Remainder < 0) {
    --q.Whole;
    q.Remainder += total;
  } else if (q.Remainder >= total) {
    ++q.Whole;
    q.Remainder -= total;
  }
  return q;
}

std::uint32_t ShownHundredths(Quotient q, std::int32_t total) {
  return static_cast<std::uint32_t>(q.Whole + (2 * q.Remainder >= total ? 1 : 0));
}

constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "%" and hundredths / 100 with two decimals (at most 100.00: seven
// characters) from at; returns where they end.
char* AppendDisplay(char* at, std::uint32_t hundredths) {
  const std::uint32_t whole = hundredths / 100;
  const std::uint32_t cents = hundredths % 100;
  *at++ = '%';
  if (whole >= 100) {
    std::memcpy(at, "100", 3);
    at += 3;
  } else if (whole >= 10) {
    std::memcpy(at, DigitPairs + 2 * whole, 2);
    at += 2;
  } else {
    *at++ = static_cast<char>('0' + whole);
  }
  *at++ = '.';
  std::memcpy(at, DigitPairs + 2 * cents, 2);
  return at + 2;
}

bool IsPassDisplay(std::int32_t done, std::int32_t total) { return total > 0 && done >= 0 && done <= total; }

void ShowOneByOne(std::int64_t first, std::int32_t last, std::int32_t step, std::int32_t total) {
  for (std::int64_t done = first; done <= last; done += step) ShowProgress(static_cast<std::int32_t>(done), total);
}

// Displays formatted at a time: a chunk of the passes has 66 at most.
constexpr int RunBlock = 128;
constexpr std::size_t LineMax = 8;  // "%100.00\n"

}  // namespace

ShortString FormatPercent(std::int32_t done, std::int32_t total) {
  if (!IsPassDisplay(done, total)) {
    // Not a display of a pass: the general formatter, on the value formed as
    // the display forms it (which also stops as it does on a zero total).
    return FormatReal(static_cast<Extended>(done) / static_cast<Extended>(total) * 100.0L, 0, 2);
  }
  char text[LineMax];
  const char* end = AppendDisplay(text, ShownHundredths(ScaledQuotient(done, total), total));
  return ShortString(std::string_view(text + 1, static_cast<std::size_t>(end - text - 1)));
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
  // FormatReal(done / total * 100, 0, 2), at a fraction of its cost. Divided
  // first, then scaled: 500 of 1200 shows 41.67.
  if (IsPassDisplay(done, total)) {
    char text[LineMax];
    const char* end = AppendDisplay(text, ShownHundredths(ScaledQuotient(done, total), total));
    Write(std::string_view(text, static_cast<std::size_t>(end - text)));
  } else {
    Write("%");
    Write(FormatPercent(done, total).View());
  }
  WriteLn();
  GotoXY(column, row);
  EndConsoleBatch();
}

void ShowProgressRun(std::int32_t first, std::int32_t last, std::int32_t step, std::int32_t total) {
  assert(step > 0);
  if (first > last) return;
  // --quiet and what is not a pass's display (the general formatter) take the
  // one-by-one way.
  if (Quiet || !IsPassDisplay(first, total) || !IsPassDisplay(last, total)) {
    return ShowOneByOne(first, last, step, total);
  }
  // The quotient of each display from the one before: done grows by step, so
  // done * 10000 by step * 10000, whose quotient and remainder are added, the
  // remainder carried into the whole when it reaches total. Exact, as the one
  // division of each display one by one is.
  const std::int64_t scaledStep = std::int64_t{step} * 10000;
  const Quotient stepQuotient{scaledStep / total, scaledStep % total};
  Quotient q = ScaledQuotient(first, total);
  char lines[RunBlock * LineMax];
  for (std::int64_t done = first; done <= last;) {
    const std::int64_t blockFirst = done;
    char* at = lines;
    int count = 0;
    for (; done <= last && count < RunBlock; done += step, ++count) {
      at = AppendDisplay(at, ShownHundredths(q, total));
      *at++ = '\n';
      q.Whole += stepQuotient.Whole;
      q.Remainder += stepQuotient.Remainder;
      if (q.Remainder >= total) {
        ++q.Whole;
        q.Remainder -= total;
      }
    }
    // Texts grow with done, never shrink, as the console asks. Where it
    // cannot take them at once it will not take the next block either.
    if (!WriteInPlace(std::string_view(lines, static_cast<std::size_t>(at - lines)), count)) {
      return ShowOneByOne(blockFirst, last, step, total);
    }
  }
}
