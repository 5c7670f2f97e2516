// Entering and leaving graphics mode for the plot library and the program.
// The adapter and mode come from a keyword given as the last command-line
// parameter ("VGAHI", upper-cased first); without one the device detects the
// adapter. When the chosen driver cannot be started the device detects it
// instead, silently; if that fails too the device stops the program at the
// first drawing operation.
#pragma once
#include <cstdint>

#include "runtime/shortstring.h"

/// Open: SetGraphMode(GraphModeNo) only. Closed: driver and mode from the
/// keyword, InitGraph with an empty path (a driver that is not linked is read
/// from the current folder), on failure InitGraph again with detection; then
/// open, whatever came of it.
void OpenGraphics();
/// CloseGraph, then closed (an unopened device leaves error -1 pending).
void CloseGraphics();
/// GetGraphMode, then whether GraphResult is non-zero: not initialised, or an
/// earlier error still pending (and now cleared).
bool GraphicsNotReady();

/// Whether the last parameter, upper-cased, names an adapter and mode (any
/// other word selects CGAHI).
bool IsAdapterKeyword(ShortString parameter);

/// Only a-z change.
void UpperCase(ShortString& text);

extern const std::int16_t& GraphDriver;  ///< as InitGraph left it
extern const std::int16_t& GraphModeNo;
extern const bool& GraphicsOpen;  ///< from OpenGraphics to CloseGraphics

/// Tests: back to the load-time state (closed, driver 0, mode 0).
void ResetGraphMode();
