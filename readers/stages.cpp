#include "readers/stages.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

const bool Enabled = std::getenv("VELCONV_STAGES") != nullptr;
// Summed by the readings of every thread: only the totals matter, so the
// additions are relaxed.
std::atomic<long long> Spent[static_cast<int>(Stage::Count)];
std::atomic<unsigned long long> FramesAhead{0};
const char* const Names[] = {"read", "lines", "parse", "sink", "finish", "sidecar"};

long long Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

const long long Begun = Enabled ? Now() : 0;

}  // namespace

StageTimer::StageTimer(Stage stage) : Which(stage), Start(Enabled ? Now() : 0) {}

StageTimer::~StageTimer() {
  if (Enabled) Spent[static_cast<int>(Which)].fetch_add(Now() - Start, std::memory_order_relaxed);
}

void NoteFrameAhead() { FramesAhead.fetch_add(1, std::memory_order_relaxed); }

void ReportStages() {
  if (!Enabled) return;
  std::fprintf(stderr, "velconv: stages (ms):");
  for (int s = 0; s < static_cast<int>(Stage::Count); ++s) std::fprintf(stderr, " %s %.1f", Names[s], Spent[s].load(std::memory_order_relaxed) / 1e6);
  std::fprintf(stderr, ", in all %.1f since start; %llu frames parsed ahead\n", (Now() - Begun) / 1e6,
               FramesAhead.load(std::memory_order_relaxed));
}
