// A run of progress displays at once (ShowProgressRun) against the same
// displays one by one (ShowProgress), on the console of a pipe: the bytes
// written, every cell of the screen model and the cursor must be the same.
// Input, little-endian, missing bytes taken as zero: total (4 bytes, 1 to
// 2^31 - 1), first (4 bytes, 0 to total, or beyond it with flag 8), the
// number of displays (2 bytes, 1 to 512), step (4 bytes: 1 to total, 500
// with flag 16), the cursor's column and row (a byte each), and the flags:
// 1 --quiet, 2 "Analyzing" written at the cursor first, 4 then the cursor
// put back where it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/extended.h"
#include "tests/analysis_progress_fixture.h"

namespace {

std::uint32_t Take(const std::uint8_t*& data, std::size_t& size, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::uint32_t byte = size > 0 ? *data++ : 0;
    if (size > 0) --size;
    value |= byte << (8 * i);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (InitFloatingPoint(), true);
  (void)started;
  const std::int64_t total = 1 + Take(data, size, 4) % 2147483647u;
  const std::uint32_t firstBytes = Take(data, size, 4);
  const std::int64_t count = 1 + Take(data, size, 2) % 512;
  const std::uint32_t stepBytes = Take(data, size, 4);
  progresstest::Start start;
  start.column = 1 + static_cast<int>(Take(data, size, 1) % 80);
  start.row = 1 + static_cast<int>(Take(data, size, 1) % 25);
  const std::uint32_t flags = Take(data, size, 1);
  start.quiet = (flags & 1) != 0;
  if ((flags & 2) != 0) start.before = "Analyzing";
  start.gotoAfterBefore = (flags & 4) != 0;
  const std::int64_t first = (flags & 8) != 0 ? firstBytes % 2147483647u : firstBytes % (total + 1);
  const std::int64_t step = (flags & 16) != 0 ? 500 : 1 + stepBytes % total;
  const std::int64_t last = std::min<std::int64_t>(first + (count - 1) * step, 2147483647);

  const auto args = [&] {
    char text[160];
    std::snprintf(text, sizeof text, "first %lld last %lld step %lld total %lld at column %d row %d flags %u",
                  static_cast<long long>(first), static_cast<long long>(last), static_cast<long long>(step),
                  static_cast<long long>(total), start.column, start.row, flags);
    return std::string(text);
  };
  const auto show = [&](bool asRun) {
    return progresstest::ShowOnConsole(start, static_cast<std::int32_t>(first), static_cast<std::int32_t>(last),
                                       static_cast<std::int32_t>(step), static_cast<std::int32_t>(total), asRun);
  };
  const progresstest::Outcome oneByOne = show(false);
  const progresstest::Outcome atOnce = show(true);
  if (!(atOnce == oneByOne)) {
    std::fprintf(stderr, "mismatch: %s: bytes %s, screen %s, cursor %d,%d against %d,%d\n", args().c_str(),
                 atOnce.bytes == oneByOne.bytes ? "same" : "differ", atOnce.screen == oneByOne.screen ? "same" : "differs",
                 atOnce.x, atOnce.y, oneByOne.x, oneByOne.y);
    std::abort();
  }
  return 0;
}
