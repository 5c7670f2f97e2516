#include "velgen/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kBarWidth = 40;
bool bar_drawn = false;
int last_permille = -1;

}  // namespace

ProgressFunction TerminalProgress(const char* label) {
  if (isatty(STDERR_FILENO) == 0) return {};
  last_permille = -1;
  return [label](double fraction) {
    if (fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    const int permille = static_cast<int>(fraction * 1000.0);
    if (permille == last_permille) return;
    last_permille = permille;
    const int filled = permille * kBarWidth / 1000;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %5.1f%%", label, bar, permille / 10.0);
    std::fflush(stderr);
    bar_drawn = true;
  };
}

void EndTerminalProgress() {
  if (!bar_drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  bar_drawn = false;
}
