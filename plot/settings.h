// Plot settings: the appearance of a plot (title, captions, colours, label
// formats, bar style) and the plot window, as fractions of the largest pixel
// coordinates. Every setting holds its default from load time on; only the
// window and the two captions have setters. PlotInit is the library's one
// start-up step: it sets the whole-screen window, the default layout of two
// Float48 fields and Ln10, and registers the linked driver and font images.
// Colours are colour numbers of the graphics device.
#pragma once
#include <cstdint>

#include "runtime/extended.h"
#include "runtime/float48.h"
#include "runtime/shortstring.h"

void PlotInit();
/// Stored as given, without any test; takes effect at the next frame.
void SetPlotWindow(Float48 left, Float48 top, Float48 right, Float48 bottom);
void SetXAxisName(const ShortString& name);
void SetYAxisName(const ShortString& name);

// Texts.
const ShortString& TitleText();  ///< "Graph"
const ShortString& XAxisName();  ///< "X Axis"
const ShortString& YAxisName();  ///< "Y Axis", drawn vertically

// Colours.
const std::uint16_t& BarFillColor();    ///< 4; bars are always filled with SlashFill
const std::uint16_t& BarColor();        ///< 7; bar outlines and vertical lines
const std::uint16_t& FrameColor();      ///< 14; frame lines and tick marks
const std::uint16_t& TickLabelColor();  ///< 14
const std::uint16_t& CaptionColor();    ///< 2; title and both captions

/// true: a series is drawn as vertical lines; false: as filled, outlined bars.
const bool& BarsAsLines();

// Tick label formats; a label width is also the number of letters M whose
// width sizes the margin beside its axis (at most 21).
const std::uint16_t& XLabelWidth();     ///< 5
const std::uint16_t& XLabelDecimals();  ///< 2
const std::uint16_t& YLabelWidth();     ///< 5
const std::uint16_t& YLabelDecimals();  ///< 2

// Plot window (0, 0, 1, 1 after PlotInit); 0 is the top of the screen.
const Float48& WinLeftFraction();
const Float48& WinTopFraction();
const Float48& WinRightFraction();
const Float48& WinBottomFraction();

/// ln 10, set by PlotInit; every power of ten of the axis scaling uses it.
const Extended& Ln10();

// For tests.
/// Restores the load-time state of the whole library: settings, window,
/// record layout, axis state, frame layout and the graphics-mode flag (Ln10
/// and the window are 0 until PlotInit, as at load time).
void ResetPlotState();
void SetLabelFormatsForTest(std::uint16_t xWidth, std::uint16_t xDecimals, std::uint16_t yWidth,
                            std::uint16_t yDecimals);
void SetBarsAsLinesForTest(bool asLines);
