// velrelax's results: a row a frame with velhist's statistics of that frame
// alone, and the summary of the relaxation: the first frame from which every
// later frame is in equilibrium, and the drift of the temperature over those
// frames (a least-squares line against the timestep), so that a system that
// is still cooling is not taken for relaxed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/records.h"

struct FrameRow {
  std::uint64_t Frame = 0;  ///< counted from 1 over all the inputs
  std::string Timestep;     ///< as the file gives it; empty where it does not
  std::string Time;         ///< likewise (a LAMMPS dump with dump_modify time yes)
  RecordsFault Fault = RecordsFault::NoRecord;
  RecordStatistics Statistics{};
  std::optional<double> Temperature;  ///< kT/m0 = (Vrms / scale)^2 in the engine's units
};

/// Fills the statistics and temperature of a row from its records.
void ComputeRow(const std::uint8_t* records, std::size_t count, std::int16_t binCount, double scale, FrameRow& row);
/// In equilibrium: statistics given and ks_p >= 0.01.
bool RowPasses(const FrameRow& row);

struct RelaxSummary {
  std::optional<std::size_t> From;  ///< index of the first row from which every row passes
  std::optional<double> Slope;      ///< temperature per timestep (per frame where timesteps are missing)
  std::optional<double> SlopeError;
  bool PerFrame = false;  ///< the slope is per frame: not every row has a timestep
};
RelaxSummary SummarizeRelaxation(const std::vector<FrameRow>& rows);

/// The least-squares line y = a + b x: b and its standard error, where the
/// points give them (two distinct x for b, three points for its error).
void FitLine(const std::vector<double>& x, const std::vector<double>& y, std::optional<double>& slope,
             std::optional<double>& slopeError);

// The outputs.
extern const char* const CsvHeader;
std::string CsvRow(const FrameRow& row);
/// The summary's line for standard error, without a line end.
std::string SummaryLine(const std::vector<FrameRow>& rows, const RelaxSummary& summary);
std::string JsonText(const std::vector<FrameRow>& rows, const RelaxSummary& summary, double scale,
                     std::int16_t binCount);
