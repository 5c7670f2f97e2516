// velrelax's table and summary of frames held in memory: each frame's
// velocities become the records velconv would write at the scale, and the
// row, the summary, the JSON and the picture are velrelax's own (its
// ComputeRow, SummarizeRelaxation, JsonText, WriteRelaxationPicture), so
// that the results equal velrelax's on a dump of the same frames.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "python/verdict.h"
#include "velrelax/picture.h"
#include "velrelax/relax.h"

struct RelaxSettings {
  double Scale = 1;
  std::vector<double> Masses;  ///< one an atom, the same every frame; empty: not mass-weighted
  double ReferenceMass = 0;    ///< m0 with Masses; 0 for the lightest of them
  std::string Units;           ///< a unit style (kelvin and labels), a unit alone (labels), or empty
  double Mass = 0;             ///< m0 for the kelvin without Masses; 0 unknown
  DegreesOfFreedom Dof = DegreesOfFreedom::PerAtom;
};

class Relaxation {
 public:
  /// False with why where a setting is not one velrelax takes.
  bool Configure(const RelaxSettings& settings, std::string& why);
  /// One frame more; timestep and time as a dump writes them (empty: none).
  /// moments: the frame's sums as velconv's sink made them of the file
  /// (ReadFrame::Moments), whose velocities may since have been weighted;
  /// null: made of the velocities, a species for each mass.
  /// A frame that cannot be turned into records is refused whole, and the
  /// rows stay as they were. False with why.
  bool Add(const VelocityView& velocities, const std::string& timestep, const std::string& time,
           const FrameMoments* moments, std::string& why);
  std::size_t Frames() const { return Rows.size(); }
  /// velrelax's --json of the frames so far.
  std::string Json() const;
  /// velrelax's summary line (for standard error), without its line end.
  std::string Line() const;
  /// Whether velrelax's CSV table has the temperature_kelvin column.
  bool KelvinColumn() const { return Kelvin.Units && Kelvin.Units->MassKilograms > 0; }
  /// m0 for the kelvin, where it is known only once a file's atoms are all
  /// read (velrelax's one mass of the atoms taken).
  void SetKelvinMass(double mass) { Kelvin.Mass = mass; }

 private:
  RelaxSettings Settings;
  KelvinSettings Kelvin;
  std::vector<FrameRow> Rows;
  std::vector<std::uint8_t> Records;
};

/// A row of velrelax's CSV table as the package's table holds it: NaN
/// where the CSV field is empty.
struct TableRow {
  std::uint64_t Frame = 0;
  std::string Timestep, Time;  ///< as a dump writes them; empty: none
  std::int32_t Count = 0;
  double Temperature = 0, KsDistance = 0, KsP = 0;
  bool Equilibrium = false;
  double EquipartitionP = 0;  ///< NaN where the table has none
};

/// velrelax's --png of the frames of a table: the rows' statistics as the
/// table gives them (the 1 % critical distance from their n), the
/// equilibration point judged over them. units as Relaxation's; width and
/// height 0 for the default size. False with why.
bool WriteTablePicture(const std::vector<TableRow>& table, const std::string& path, double width, double height,
                       const std::string& units, bool logKs, std::string& why);
