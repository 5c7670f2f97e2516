#include "analysis/progress.h"

#include <array>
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

constexpr std::uint32_t MostHundredths = 10000;  // 100.00
constexpr std::size_t LineMax = 8;               // "%100.00\n"

// Every display's text and line end by the hundredths it shows, "%0.00\n" to
// "%100.00\n", zeros after the line end up to 8 bytes, so that a run copies
// each as one word: 80 KB, made by the compiler.
using DisplayLine = std::array<char, LineMax>;
constexpr std::array<DisplayLine, MostHundredths + 1> DisplayLines = [] {
  std::array<DisplayLine, MostHundredths + 1> lines{};
  for (std::uint32_t hundredths = 0; hundredths <= MostHundredths; ++hundredths) {
    DisplayLine& line = lines[hundredths];
    const std::uint32_t whole = hundredths / 100;
    std::size_t at = 0;
    line[at++] = '%';
    if (whole >= 100) line[at++] = static_cast<char>('0' + whole / 100);
    if (whole >= 10) line[at++] = static_cast<char>('0' + whole / 10 % 10);
    line[at++] = static_cast<char>('0' + whole % 10);
    line[at++] = '.';
    line[at++] = static_cast<char>('0' + hundredths / 10 % 10);
    line[at++] = static_cast<char>('0' + hundredths % 10);
    line[at] = '\n';
  }
  return lines;
}();

// The text's length, "%" to the last decimal.
constexpr std::size_t TextLength(std::uint32_t hundredths) {
  return 5 + (hundredths >= 1000 ? 1 : 0) + (hundredths >= 10000 ? 1 : 0);
}
static_assert(TextLength(0) == 5 && DisplayLines[0][5] == '\n' && DisplayLines[4167][6] == '\n' &&
              DisplayLines[MostHundredths][7] == '\n');

std::string_view DisplayText(std::uint32_t hundredths) {
  return std::string_view(DisplayLines[hundredths].data(), TextLength(hundredths));
}

bool IsPassDisplay(std::int32_t done, std::int32_t total) { return total > 0 && done >= 0 && done <= total; }

void ShowOneByOne(std::int64_t first, std::int32_t last, std::int32_t step, std::int32_t total) {
  for (std::int64_t done = first; done <= last; done += step) ShowProgress(static_cast<std::int32_t>(done), total);
}

// Displays formatted at a time: a chunk of the passes has 66 at most.
constexpr int RunBlock = 128;

}  // namespace

ShortString FormatPercent(std::int32_t done, std::int32_t total) {
  if (!IsPassDisplay(done, total)) {
    // Not a display of a pass: the general formatter, on the value formed as
    // the display forms it (which also stops as it does on a zero total).
    return FormatReal(static_cast<Extended>(done) / static_cast<Extended>(total) * 100.0L, 0, 2);
  }
  return ShortString(DisplayText(ShownHundredths(ScaledQuotient(done, total), total)).substr(1));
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
    Write(DisplayText(ShownHundredths(ScaledQuotient(done, total), total)));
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
  for (std::int64_t blockFirst = first; blockFirst <= last;) {
    const std::int64_t left = (last - blockFirst) / step + 1;
    const int count = left < RunBlock ? static_cast<int>(left) : RunBlock;
    char* at = lines;
    for (int k = 0; k < count; ++k) {
      // All 8 bytes: those past the line end are overwritten by the next
      // text, or lie past the run.
      const std::uint32_t hundredths = ShownHundredths(q, total);
      std::memcpy(at, DisplayLines[hundredths].data(), LineMax);
      at += TextLength(hundredths) + 1;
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
    blockFirst += std::int64_t{count} * step;
  }
}
