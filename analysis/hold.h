// A hook for the whole-program tests, which must catch a pass in its middle
// however fast or slow the machine: with VELHIST_HOLD=PASS:RECORD[:FIFO] in
// the environment, pass PASS (1 or 2) stops once its progress display of
// RECORD, or the first one after it, is on the screen, and goes on when a
// writer has opened FIFO and closed it again; without FIFO it stays until a
// signal ends the run. Without the variable the passes show their progress
// as they always do, at no extra cost.
#pragma once

#include "analysis/fastpass.h"

/// The progress display for pass 1 or 2, holding where VELHIST_HOLD asks.
ProgressDisplay PassDisplay(int pass);
