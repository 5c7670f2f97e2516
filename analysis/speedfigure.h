// The speed figure for a paper or a talk (--figure=FILE): the speeds as a
// probability density over bins of a width chosen for the sample, the 2D
// Maxwell-Boltzmann density for the run's mean energy, the residuals
// (observed - expected) / sqrt(expected) of the bins that expect 5 or more,
// a legend with N and kT/m, and the fit's numbers. Beside the picture on the
// screen, which stays as it is.
//
// The bins are made of the histogram's own (the samples counted into the bin
// nearest their speed, SpeedRange / BinCount wide), m of them at a time, so
// that no third pass is needed and every count is exact: the first bin runs
// from 0, bin j from (j m - 1/2) to ((j + 1) m - 1/2) histogram bins.
//   --bins=auto  Freedman-Diaconis, h = 2 IQR N^(-1/3), the quartiles read
//                off the histogram; at least wide enough that the bin at the
//                peak expects 10 samples
//   --bins=N     about N bins over the axis
// The x axis runs from 0 to the nice end above 4 Vrms; bins beyond it are
// left out (their share is what the bars' areas fall short of 1).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "figure/figure.h"

struct SpeedFigureInput {
  std::vector<std::int64_t> Counts;  ///< histogram bins 0..BinCount - 1
  double BinWidth;                   ///< SpeedRange / BinCount, file units
  std::int64_t Samples;
  double Vrms;                       ///< file units
  double Scale = 1;                  ///< file units per unit of Unit
  std::string Unit;                  ///< the velocity unit's symbols; empty: unnamed, as below
  bool EngineUnits = false;          ///< unnamed: the engine's (a scale known), else the file's
  std::string Input;                 ///< the engine's file, which names the unnamed unit
  int Bins = 0;                      ///< 0: auto
  std::vector<std::string> Notes;    ///< the fit's numbers
};

FigureContent MakeSpeedFigure(const SpeedFigureInput& input);
/// The legend's lines of the tests (KS, the chi-square where it has
/// degrees of freedom, equipartition where velconv judged it), as every
/// speed figure writes them.
std::vector<std::string> TestNotes(double ksDistance, double ksP, std::int32_t chiSquareDof, double chiSquareP,
                                   std::int32_t bins, std::optional<double> equipartitionP = std::nullopt);

// The options, then the figure of the run's statistics once the plot is drawn.
/// --figure=FILE; false when FILE has none of the extensions .svg, .pdf, .png.
bool SetFigurePath(std::string_view path);
/// --figure-size=WxH, cm for SVG and PDF, pixels for PNG; false when not so.
bool SetFigureSize(std::string_view size);
/// After the options: false for a PNG figure larger than PngFigureSideLimit
/// a side.
bool FigureSizeFitsKind();
/// --units=STYLE|UNIT: the engine's velocity unit, as a LAMMPS unit style
/// (metal, real, lj, si, cgs, electron, micro, nano) or symbols (nm/ps);
/// over the sidecar's. False when neither.
bool SetFigureUnits(std::string_view units);
/// The velocity unit the figure is labelled with, in symbols: --units, else
/// the sidecar's (nm/ps for GROMACS files); empty when none is known.
std::string FigureVelocityUnit();
/// --bins=N|auto; false when neither.
bool SetFigureBins(std::string_view bins);
/// On failure one line on standard error, "velhist: cannot write PATH: why",
/// nothing left behind, and the run goes on.
void WriteFigureIfAsked();

/// Tests: no figure asked for.
void ResetSpeedFigureState();
