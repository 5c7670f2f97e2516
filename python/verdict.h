// What the Python module computes, in C++ and without Python: velocities as
// velconv would write them at a scale (each component round(v * S * 65536),
// ties to even, after --mass-weighted's factor), judged as velhist judges a
// file of those records, and the speed figure of the result.
//
// Errors are returned as text: nothing here stops the process. The only
// stops on these paths are the conversions of results to doubles, whose
// values are bounded (a p-value, a distance, a chi-square of at most 2^31
// samples), and none of the file passes is called.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "python/arithmetic.h"
#include "analysis/records.h"

struct VelocityView {
  const double* Data = nullptr;
  std::size_t Count = 0;
  std::ptrdiff_t RowStride = 2, ColumnStride = 1;  ///< in doubles
  std::size_t Columns = 2;  ///< 3 with vz, which only equipartition reads
};

struct FrameMoments;
/// The sums equipartition is judged from, as velconv's sink makes them of
/// these velocities (vz included), a species for each mass (masses: one a
/// velocity, or empty for one species of unknown mass).
FrameMoments MomentsOfVelocities(const VelocityView& velocities, const std::vector<double>& masses);

/// The 8-byte records velconv writes of these velocities at scale (with
/// --mass-weighted's factor where masses are given, m0 referenceMass or, 0,
/// the lightest). Under the caller's DefaultArithmetic. False with why.
/// third, where given and the velocities have a vz: each vz as velrelax's
/// consumer gets it (weighted as the records, times scale, unrounded).
bool RecordsOfVelocities(const VelocityView& velocities, double scale, const std::vector<double>& masses,
                         double referenceMass, std::vector<std::uint8_t>& records, std::string& why,
                         std::vector<double>* third = nullptr);

struct Judged {
  RecordStatistics Statistics{};
  std::int16_t BinCount = 0;
  std::vector<std::int64_t> Counts;  ///< bins 0..BinCount - 1
  double Scale = 1;
  nlohmann::ordered_json Json;  ///< velhist's --json of a file of these records
};

/// masses: one a velocity, or empty; referenceMass: 0 for the lightest.
/// False with why.
bool JudgeVelocities(const VelocityView& velocities, double scale, const std::vector<double>& masses,
                     double referenceMass, Judged& judged, std::string& why);

/// What the speed figure shows of a verdict: its histogram and its numbers,
/// as velhist has them when it draws --figure.
struct FigureStatistics {
  std::vector<std::int64_t> Counts;  ///< bins 0..BinCount - 1
  std::int64_t Samples = 0;
  double Vrms = 0, SpeedRange = 0;
  std::int16_t BinCount = 0;
  double Scale = 1;
  double KsDistance = 0, KsP = 0, ChiSquareP = 0;  ///< ChiSquareP only where ChiSquareDof > 0
  std::int32_t ChiSquareDof = 0;
  std::optional<double> EquipartitionP;  ///< as the JSON's equipartition_p
};
FigureStatistics FigureStatisticsOf(const Judged& judged);

/// width and height 0: the default size of the kind. False with why.
bool WriteSpeedFigure(const FigureStatistics& statistics, const std::string& path, double width, double height,
                      std::string& why);
