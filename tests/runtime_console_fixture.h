// Shared by the console tests: the progress display as the passes write it.
#pragma once
#include "runtime/console.h"

namespace consoletest {

// The progress display as the passes show it: written in place.
inline void Progress(const char* percentage) {
  int column = WhereX();
  int row = WhereY();
  Write("%");
  Write(percentage);
  WriteLn();
  GotoXY(column, row);
}

}  // namespace consoletest
