// What the progress displays cost the passes: both passes over a file, as the
// program runs them (text mode 3 first), once with the displays on the
// console (a terminal or a pipe, whatever standard output is) and once
// without, alternately; prints the medians in milliseconds on standard error.
// A second line gives what one display costs alone, without the passes: a
// pass's displays as the passes show them, a chunk's at once, and the same
// displays one by one (nanoseconds a display, medians).
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/progress.h"
#include "analysis/fastpass.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/recfile.h"
#include "runtime/runerror.h"

namespace {

void NoDisplay(std::int32_t, std::int32_t) {}

double PassesMs(const ShortString& file, ProgressDisplay progress) {
  const auto start = std::chrono::steady_clock::now();
  if (OpenRecordFile(file) != 0) std::exit(1);
  const auto records = static_cast<std::int32_t>(RecordFileSize());
  const double sum = StreamEnergySum(records, progress);
  CloseRecordFile();
  if (OpenRecordFile(file) != 0) std::exit(1);
  std::uint64_t counts[BinSlots];
  StreamBinCounts(records, 639, 5.0 * std::sqrt(sum / records), counts, progress);
  CloseRecordFile();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The displays of one pass over records records, the passes' chunks of 32768
// records each shown at once (as fastpass.cpp shows them) or one by one;
// nanoseconds a display.
double DisplayNs(std::int32_t records, bool atOnce) {
  constexpr std::int64_t Chunk = 32768, Every = 500;
  std::int64_t displays = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t first = 0; first < records; first += Chunk) {
    const std::int64_t from = (first + Every - 1) / Every * Every;
    const std::int64_t to = std::min<std::int64_t>(first + Chunk, records) - 1;
    if (from > to) continue;
    displays += (to - from) / Every + 1;
    if (atOnce) {
      ShowProgressRun(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to), Every, records);
    } else {
      for (std::int64_t i = from; i <= to; i += Every) ShowProgress(static_cast<std::int32_t>(i), records);
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return displays > 0 ? ns / static_cast<double>(displays) : 0.0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: progress_cost FILE [RUNS]\n");
    return 2;
  }
  InitRunTime();
  InitFloatingPoint();
  InitConsole();
  // As the driver does before the passes: on a terminal the console then
  // draws its screen model, at most every few hundredths of a second.
  TextMode3();
  const ShortString file(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<double> with, without;
  for (int r = 0; r < runs; ++r) {
    with.push_back(PassesMs(file, ShowProgress));
    without.push_back(PassesMs(file, NoDisplay));
  }
  std::vector<double> atOnce, oneByOne;
  if (OpenRecordFile(file) != 0) std::exit(1);
  const auto records = static_cast<std::int32_t>(RecordFileSize());
  CloseRecordFile();
  for (int r = 0; r < runs; ++r) {
    atOnce.push_back(DisplayNs(records, true));
    oneByOne.push_back(DisplayNs(records, false));
  }
  Flush();
  std::fprintf(stderr, "with %.1f without %.1f\n", Median(with), Median(without));
  std::fprintf(stderr, "a display alone, ns: at once %.2f one by one %.2f\n", Median(atOnce), Median(oneByOne));
  return 0;
}
