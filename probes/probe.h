// Start-up probes of the machine: the number of text columns of the current
// video mode and the presence of a mouse driver, asked through the software
// interrupts 10h (function 0Fh) and 33h (function 0). A vector without a
// handler is never called: no mouse service means no mouse, no video service
// leaves NarrowTextMode false. Nothing reports an error.
#pragma once

/// Sets NarrowTextMode from the columns of the current text mode.
void ProbeTextColumns();
/// True when the text mode found had 40 or fewer columns; false at load time.
bool NarrowTextMode();
/// Resets the mouse driver: true when one answered. Also runs ProbeTextColumns.
bool DetectMouse();
