#include "analysis/driver.h"

#include <cassert>

#include "analysis/csv.h"
#include "analysis/fastpass.h"
#include "analysis/theory.h"
#include "analysis/velocity.h"
#include "device/graph.h"
#include "plot/draw.h"
#include "plot/graphmode.h"
#include "plot/settings.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/formatreal.h"
#include "runtime/runerror.h"

void AskFileName(ShortString& name) {
  Write("Please input a file name:");
  Flush();
  name = ReadLine();
}

void ShowProgress(std::int32_t done, std::int32_t total) {
  const int column = WhereX();
  const int row = WhereY();
  Write("%");
  // Divided first, then scaled: 500 of 1200 shows 41.67.
  // FormatReal(done / total * 100, 0, 2), at a fraction of its cost: a pass
  // shows 100,000 of these for 50 million records.
  Write(FormatPercent(done, total).View());
  WriteLn();
  GotoXY(column, row);
}

void RunVelhist() {
  ShortString name;
  AskFileName(name);
  SetFileName(name);

  // Graphics mode is entered only to learn its width. A device that could
  // not start even with detection ends the program in GetMaxX with its own
  // message, so BinCount never holds a width that no mode has.
  OpenGraphics();
  SetBinCount(GetMaxX());
  CloseGraphics();
  TextMode3();
  assert(BinCount() >= 1 && BinCount() < HistogramEntries);

  AnalyzeVelocities(FileName());
  FillBinSpeeds();
  FitVelocities(FileName(), HistogramForCounting());

  SetXAxisName("Velocity");
  SetYAxisName("Number of Particles");
  OpenGraphics();
  PlotBars(&Histogram()[0], 0, static_cast<std::uint16_t>(BinCount() - 1));
  DrawTheoryCurve();
  WriteCsvIfAsked();
  WaitKey();
  CloseGraphics();
  TextMode3();
  EndProgram();
}
