// Progress reports of long velgen runs: a bar on standard error, drawn only
// when standard error is a terminal so that logs and pipes stay clean.
#pragma once
#include <functional>

/// Called now and then with the fraction of the current run done, 0 to 1.
using ProgressFunction = std::function<void(double)>;

/// A function that draws a labelled bar, or an empty one when standard error
/// is not a terminal.
ProgressFunction TerminalProgress(const char* label);

/// Clears the bar's line, if one was drawn.
void EndTerminalProgress();
