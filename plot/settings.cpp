/*
 * Holds the plot's settings in file-level variables and hands them out by const reference, so a
 * reference once taken shows later changes. PlotInit must run before plotting: until then the
 * window has no extent and Ln10 is 0. ResetPlotState undoes it and also resets the layout, axis,
 * frame and graphics-mode state kept elsewhere.
 */
#include "plot/settings.h"

#include <cmath>

#include "plot/axis.h"
#include "plot/frame.h"
#include "plot/graphmode.h"
#include "plot/linkedimages.h"
#include "plot/series.h"

namespace {
constexpr Float48 Zero48 = {{0, 0, 0, 0, 0, 0}};
constexpr Float48 One48 = {{0x81, 0, 0, 0, 0, 0}};

const ShortString Title = "Graph";
ShortString XName = "X Axis";
ShortString YName = "Y Axis";

const std::uint16_t BarFill = 4;
const std::uint16_t BarOutline = 7;
const std::uint16_t Frame = 14;
const std::uint16_t TickLabel = 14;
const std::uint16_t Caption = 2;

// Constants of the system; only tests change them.
bool AsLines = true;
std::uint16_t XWidth = 5, XDecimals = 2, YWidth = 5, YDecimals = 2;

Float48 LeftFraction = Zero48, TopFraction = Zero48, RightFraction = Zero48,
        BottomFraction = Zero48;
Extended Ln10Value = 0;
}  // namespace

void PlotInit() {
  SetPlotWindow(Zero48, Zero48, One48, One48);
  // Has to come before SetXYTypes, which overwrites fields 1 and 2. Fields 3 to 10 keep code 0
  // with size 6, so raising the field count to 3 makes records of 18 bytes whose third field reads
  // as 0.
  detail::FillFieldTables(0, 6);
  Ln10Value = logl(10.0L);
  RegisterLinkedDrivers();
  SetXYTypes(FieldFloat48, FieldFloat48);
}

void SetPlotWindow(Float48 left, Float48 top, Float48 right, Float48 bottom) {
  LeftFraction = left;
  TopFraction = top;
  RightFraction = right;
  BottomFraction = bottom;
}

void SetXAxisName(const ShortString& name) { XName = name; }
void SetYAxisName(const ShortString& name) { YName = name; }

const ShortString& TitleText() { return Title; }
const ShortString& XAxisName() { return XName; }
const ShortString& YAxisName() { return YName; }

const std::uint16_t& BarFillColor() { return BarFill; }
const std::uint16_t& BarColor() { return BarOutline; }
const std::uint16_t& FrameColor() { return Frame; }
const std::uint16_t& TickLabelColor() { return TickLabel; }
const std::uint16_t& CaptionColor() { return Caption; }
const bool& BarsAsLines() { return AsLines; }

const std::uint16_t& XLabelWidth() { return XWidth; }
const std::uint16_t& XLabelDecimals() { return XDecimals; }
const std::uint16_t& YLabelWidth() { return YWidth; }
const std::uint16_t& YLabelDecimals() { return YDecimals; }

const Float48& WinLeftFraction() { return LeftFraction; }
const Float48& WinTopFraction() { return TopFraction; }
const Float48& WinRightFraction() { return RightFraction; }
const Float48& WinBottomFraction() { return BottomFraction; }

const Extended& Ln10() { return Ln10Value; }

void ResetPlotState() {
  // These defaults repeat the initialisers at the top of the file; a default changed in one place
  // must be changed in the other.
  XName = "X Axis";
  YName = "Y Axis";
  AsLines = true;
  XWidth = 5;
  XDecimals = 2;
  YWidth = 5;
  YDecimals = 2;
  // All four edges become 0, as at load time, and not the whole screen that PlotInit sets, so a
  // test that plots after a reset calls PlotInit again.
  SetPlotWindow(Zero48, Zero48, Zero48, Zero48);
  Ln10Value = 0;
  detail::ResetSeriesLayout();
  detail::ResetAxisState();
  detail::ResetFrameState();
  ResetGraphMode();
}

void SetLabelFormatsForTest(std::uint16_t xWidth, std::uint16_t xDecimals, std::uint16_t yWidth,
                            std::uint16_t yDecimals) {
  XWidth = xWidth;
  XDecimals = xDecimals;
  YWidth = yWidth;
  YDecimals = yDecimals;
}

void SetBarsAsLinesForTest(bool asLines) { AsLines = asLines; }
