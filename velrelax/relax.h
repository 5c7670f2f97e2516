// velrelax's results: a row a frame with velhist's statistics of that frame
// alone, and the summary of the relaxation: the frame from which the run is
// in equilibrium, the mean temperature over the relaxed frames with its
// error, and the drift of the temperature over them (a least-squares line
// against the timestep), so that a system that is still cooling is not taken
// for relaxed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/records.h"
#include "stats/equipartition.h"
#include "velrelax/units.h"

struct FrameRow {
  std::uint64_t Frame = 0;  ///< counted from 1 over all the inputs
  std::string Timestep;     ///< as the file gives it; empty where it does not
  std::string Time;         ///< likewise (a LAMMPS dump with dump_modify time yes)
  RecordsFault Fault = RecordsFault::NoRecord;
  RecordStatistics Statistics{};
  std::optional<double> Temperature;  ///< kT/m0 = (Vrms / scale)^2 in the engine's units
  /// The frame's velocities as read (vz, types and masses included):
  /// species by species, and what equipartition says of them.
  std::vector<SpeciesSums> Species;
  Equipartition Shares;
  /// Where the frame has a vz: the 3D speeds' test (analysis/speed3d.h), of
  /// the energies (x^2 + y^2 + vz^2) / 2 of the records and their vz.
  std::optional<double> Speed3dDistance, Speed3dP;
};

/// Fills the statistics and temperature of a row from its records, and
/// where vz is given (one a record, at the records' scale and weighting)
/// the 3D speeds' test.
void ComputeRow(const std::uint8_t* records, std::size_t count, std::int16_t binCount, double scale, FrameRow& row,
                const double* vz = nullptr);
/// The frame's tests judged together: ks_p, and where the frame has them
/// equipartition_p and speed3d_p, as min(1, k min(p)) for its k tests
/// (Bonferroni), so that a frame fails by chance at most as often as one
/// test at the level.
std::optional<double> RowCombinedP(const FrameRow& row);
/// In equilibrium: statistics given and velhist's verdict (ks_p >= 0.01),
/// or where the frame has more tests, RowCombinedP >= 0.01.
bool RowPasses(const FrameRow& row);

/// The relaxation, judged over the whole run. The temperature series (kT/m0
/// a frame) is stationary from the start that maximises the number of its
/// uncorrelated samples after it (stats/timeseries.h DetectEquilibration),
/// where the frames before that start are clearly off the rest;
/// from there the frames' distribution tests (and their equipartition tests,
/// where the input gives them) are judged together, by Holm's
/// correction at 1 %: a frame whose failure is too clear to be chance among
/// that many moves the start past it, and the tests are judged again over the
/// frames left. The run is relaxed from the start so found, unless the last
/// frame is among those that fail beyond chance (or has no verdict).
struct RelaxSummary {
  std::optional<std::size_t> From;  ///< index of the first relaxed row; none when the run is not relaxed
  std::optional<std::size_t> TemperatureFrom;  ///< the start of the stationary temperature series, as a row index
  std::size_t Rejected = 0;         ///< rows after the stationary start whose failure is beyond chance (Holm, 1 %)
  // Over the relaxed rows (where From is given):
  std::size_t Failing = 0;          ///< rows that fail their own 1 % test
  double ExpectedFailing = 0;       ///< 1 % of the relaxed rows: the chance failures
  double FailingTail = 1;           ///< P(that many or more failures) by chance, the frames independent
  std::optional<double> Inefficiency;       ///< g of the temperature series
  std::optional<double> EffectiveSamples;   ///< its uncorrelated samples, n / g
  std::optional<double> TemperatureMean;
  std::optional<double> TemperatureMeanError;  ///< sqrt(g s^2 / n)
  std::optional<double> Slope;      ///< temperature per timestep (per frame where timesteps are missing)
  std::optional<double> SlopeError;  ///< allowing for the correlation of the residuals
  std::optional<double> SlopeNaiveError;  ///< as if successive frames were independent
  bool PerFrame = false;  ///< the slope is per frame: not every row has a timestep
};
/// The family-wise level of the distribution tests over the relaxed frames.
constexpr double RelaxedLevel = 0.01;
/// The stationary start is taken only where the frames before it are this
/// many standard errors off the mean of the rest (stats StartShift).
constexpr double StartShiftLimit = 4;
/// Below this many uncorrelated samples after it the start is uncertain,
/// and the summary says so.
constexpr double FewUncorrelated = 20;
RelaxSummary SummarizeRelaxation(const std::vector<FrameRow>& rows);
/// Each row's temperature from first on against the others': the two-sided
/// p-value of the cube root of kT/m0 (Wilson and Hilferty, PNAS 17, 684
/// (1931): nearly normal where the temperature is a chi-square over the
/// atoms) about the median of the rows, in units of their median absolute
/// deviation (1.4826 MAD, the standard deviation of a normal law), which a
/// few rows far off do not move. NaN for a row without a temperature, or
/// for every row where the spread is nil.
std::vector<double> TemperatureP(const std::vector<FrameRow>& rows, std::size_t first);

/// The least-squares line y = a + b x: b and its standard error, where the
/// points give them (two distinct x for b, three points for its error), as
/// if the points were independent.
void FitLine(const std::vector<double>& x, const std::vector<double>& y, std::optional<double>& slope,
             std::optional<double>& slopeError);

/// The temperature in kelvin where the units and the mass are known.
struct KelvinSettings {
  std::optional<UnitStyle> Units;
  double Mass = 0;  ///< m0 in the style's unit of mass; 0 unknown
  DegreesOfFreedom Dof = DegreesOfFreedom::PerAtom;
  bool Known() const { return Units && Units->MassKilograms > 0 && Mass > 0; }
};
std::optional<double> RowKelvin(const FrameRow& row, const KelvinSettings& kelvin);

// The outputs.
extern const char* const CsvHeader;
/// The header with temperature_kelvin after velhist's columns.
extern const char* const CsvHeaderKelvin;
/// kelvin: the last column's, for a table with temperature_kelvin.
std::string CsvRow(const FrameRow& row, const KelvinSettings* kelvin = nullptr);
/// The summary's line for standard error, without a line end.
std::string SummaryLine(const std::vector<FrameRow>& rows, const RelaxSummary& summary,
                        const KelvinSettings& kelvin = {});
std::string JsonText(const std::vector<FrameRow>& rows, const RelaxSummary& summary, double scale,
                     std::int16_t binCount, const KelvinSettings& kelvin = {});
/// The summary as a CSV table of one row under its header.
std::string SummaryCsv(const std::vector<FrameRow>& rows, const RelaxSummary& summary,
                       const KelvinSettings& kelvin = {});
