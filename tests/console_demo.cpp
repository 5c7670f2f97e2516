// Drives the text console by hand, to look at its terminal face under a real
// terminal: console_demo [dialogue | bottom | stop | small]
#include <cstdio>
#include <cstring>

#include "runtime/console.h"
#include "runtime/runerror.h"
#include "tests/runtime_console_fixture.h"

namespace {

// The total must not be 0, since the percentage divides by it. Progress(1, 3) shows 33.33.
void Progress(long done, long total) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(done) / static_cast<double>(total) * 100.0);
  consoletest::Progress(text);
}

// The loop stops short of the total, so the call after it is what brings the display to 100.00.
// Without lineEnd the cursor stays on the progress line.
void Pass(const char* heading, long total, bool lineEnd) {
  Write(heading);
  WriteLn();
  for (long i = 0; i < total; ++i) Progress(i, total);  // as often as the display can be refreshed
  Progress(total, total);
  if (lineEnd) WriteLn();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "dialogue";
  InitRunTime();
  InitConsole();
  char columns[64];
  std::snprintf(columns, sizeof columns, "[columns %d] ", TextColumns());
  Write(columns);
  Write("Please input a file name:");
  Flush();
  // The name is read before the text mode is set and kept to the end, where it is printed between
  // brackets so that stray blanks show.
  ShortString name = ReadLine();
  TextMode3();
  if (std::strcmp(mode, "bottom") == 0) {
    GotoXY(1, 25);
    // Four displays, 0.00, 33.33, 66.67 and 100.00, all begun on row 25.
    for (int i = 0; i < 4; ++i) Progress(i, 3);
  } else {
    Pass("Analyzing", 2'000'000, true);
    Write("Vrms=");
    Write(" 2.50000000000000E+0000");
    WriteLn();
    if (std::strcmp(mode, "stop") == 0) {
      Write("Fitting");
      WriteLn();
      Progress(1, 3);
      RunError(100);
    }
    if (std::strcmp(mode, "small") == 0) {
      // The numbers run from 4 to 33, following the heading, progress and Vrms lines.
      for (int i = 0; i < 30; ++i) {
        std::snprintf(columns, sizeof columns, "line %d", i + 4);
        Write(columns);
        WriteLn();
      }
      Write("Fitting");
      WriteLn();
      Progress(2, 3);
    } else {
      Pass("Fitting", 2'000'000, false);
    }
  }
  if (std::strcmp(mode, "small") != 0) GotoXY(1, 10);
  Write("name=[");
  Write(name.View());
  Write("] press a key");
  WaitKey();
  GotoXY(1, 11);
  Write("key taken");
  EndProgram();
}
