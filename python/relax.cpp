/*
 * Builds velrelax's rows from frames in memory and draws a picture from a finished table.
 * Configure checks the settings and empties the rows, and each Add then turns one frame into
 * 8-byte records, computes a row from them and appends it. Json and Line summarize the rows
 * gathered so far, so they can be called between frames. WriteTablePicture shares no state with
 * the class: it rebuilds rows from table values and hands them to the same summary and picture
 * code.
 */
#include "python/relax.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "figure/figure.h"
#include "figure/labels.h"
#include "analysis/verdict.h"
#include "velconv/moments.h"

namespace {

// velhist's BinCount on the mode it detects, as velrelax's rows have it.
constexpr std::int16_t VelhistBins = 639;

bool Positive(double v) { return std::isfinite(v) && v > 0; }

/// velrelax takes a timestep of digits (the dumps' own); another text
/// would go into its outputs as a string, which no engine writes.
bool TimestepText(const std::string& text) {
  // No timestep at all is accepted; the row then keeps the empty text.
  if (text.empty()) return true;
  // The digits are checked here because strtoull alone would also take leading blanks, a sign, or
  // digits followed by other text.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would refuse
  // a good number. 18446744073709551615 passes and 18446744073709551616 does not.
  errno = 0;
  char* end = nullptr;
  std::strtoull(text.c_str(), &end, 10);
  return errno == 0;
}

}  // namespace

// Settings, Kelvin and Rows change only after the last check, so a refused call leaves the earlier
// configuration and its rows in place.
bool Relaxation::Configure(const RelaxSettings& settings, std::string& why) {
  DefaultArithmetic defaults;
  if (!Positive(settings.Scale)) {
    why = "scale must be a finite number above 0";
    return false;
  }
  double lightest = 0;
  for (std::size_t i = 0; i < settings.Masses.size(); ++i) {
    if (!Positive(settings.Masses[i])) {
      why = "masses[" + std::to_string(i) + "] is no mass above 0";
      return false;
    }
    // 0 stands for "none seen yet", which cannot clash with a mass since each was just found above
    // 0. Masses 16, 1, 12 leave 16, then 1, then 1.
    if (lightest == 0 || settings.Masses[i] < lightest) lightest = settings.Masses[i];
  }
  // A reference mass of 0 means not given and passes; another value needs masses to weight.
  if (settings.ReferenceMass != 0 && (settings.Masses.empty() || !Positive(settings.ReferenceMass))) {
    why = settings.Masses.empty() ? "reference_mass needs masses" : "reference_mass must be a finite number above 0";
    return false;
  }
  if (settings.Mass != 0 && !Positive(settings.Mass)) {
    why = "mass must be a finite number above 0";
    return false;
  }
  KelvinSettings kelvin;
  if (!settings.Units.empty()) {
    UnitStyle style;
    // The style is tried first because only a style gives the kelvin conversion its units. A lone
    // unit such as nm/ps is valid too, but serves the labels and sets nothing in kelvin.
    if (UnitStyleOf(settings.Units, style))
      kelvin.Units = style;
    else if (!figure::UnitsOptionValid(settings.Units)) {
      why = "units must be a unit style (metal, real, lj, si, ...) or a unit as nm/ps, not " + settings.Units;
      return false;
    }
  }
  // velrelax's m0 for the kelvin: the reference mass of the weighting, else
  // the mass given.
  kelvin.Mass = !settings.Masses.empty() ? (settings.ReferenceMass > 0 ? settings.ReferenceMass : lightest)
                                         : settings.Mass;
  kelvin.Dof = settings.Dof;
  Settings = settings;
  Kelvin = kelvin;
  // The next frame added is number 1 again.
  Rows.clear();
  return true;
}

// The row is appended as the last step, so each refusal above it leaves the table untouched and
// the next frame takes the same number.
bool Relaxation::Add(const VelocityView& velocities, const std::string& timestep, const std::string& time,
                     const FrameMoments* moments, std::string& why) {
  DefaultArithmetic defaults;
  if (!TimestepText(timestep)) {
    why = "a timestep must be a whole number from 0, not " + timestep;
    return false;
  }
  // RecordsOfVelocities compares the counts too, but it is skipped for a frame without atoms; here
  // such a frame is also held to the number of masses.
  if (!Settings.Masses.empty() && Settings.Masses.size() != velocities.Count) {
    why = "masses has " + std::to_string(Settings.Masses.size()) + " entries for " +
          std::to_string(velocities.Count) + " velocities";
    return false;
  }
  // A frame without an atom is a row without statistics, as velrelax has it.
  Records.clear();
  std::vector<double> third;
  // RecordsOfVelocities refuses an empty frame, so the count is tested first and the call skipped.
  if (velocities.Count > 0 && !RecordsOfVelocities(velocities, Settings.Scale, Settings.Masses,
                                                   Settings.ReferenceMass, Records, why, &third)) {
    // Rows.size() + 1 is the number this frame would have had: with two rows held, the message
    // says frame 3.
    why = "frame " + std::to_string(Rows.size() + 1) + ": " + why;
    return false;
  }
  FrameRow row;
  row.Frame = Rows.size() + 1;
  row.Timestep = timestep;
  row.Time = time;
  // As velrelax: the temperatures in units of m0, where the records are weighted to it.
  const FrameMoments made = moments != nullptr ? FrameMoments() : MomentsOfVelocities(velocities, Settings.Masses);
  // sums may refer to made, which therefore has to live as long as sums is used.
  const FrameMoments& sums = moments != nullptr ? *moments : made;
  // As velrelax, the 3D speeds where a vz is not 0.
  const bool spatial = sums.Components() == 3 && third.size() == Records.size() / 8;
  // A record is 8 bytes, so 800 bytes are 100 records. The third components are passed only when
  // there is one for each record.
  ComputeRow(Records.data(), Records.size() / 8, VelhistBins, Settings.Scale, row, spatial ? third.data() : nullptr);
  if (sums.Usable()) row.Species = sums.Centred();
  // Where the sums are not usable, row.Species is judged as the new row holds it.
  row.Shares = JudgeEquipartition(row.Species, Settings.Masses.empty() ? 0 : Settings.ReferenceMass);
  Rows.push_back(std::move(row));
  return true;
}

std::string Relaxation::Json() const {
  DefaultArithmetic defaults;
  return JsonText(Rows, SummarizeRelaxation(Rows), Settings.Scale, VelhistBins, Kelvin);
}

std::string Relaxation::Line() const {
  DefaultArithmetic defaults;
  return SummaryLine(Rows, SummarizeRelaxation(Rows), Kelvin);
}

bool WriteTablePicture(const std::vector<TableRow>& table, const std::string& path, double width, double height,
                       const std::string& units, bool logKs, std::string& why) {
  DefaultArithmetic defaults;
  FigureKind kind;
  if (!FigureKindOf(path, kind)) {
    why = path + " has none of the extensions .svg, .pdf, .png";
    return false;
  }
  // Both sides 0 ask for the default size, but 0 by 10 is refused. The negated comparison also
  // refuses NaN, for which each comparison is false.
  if (!(width == 0 && height == 0) && !(width >= 1 && height >= 1 && width <= 20000 && height <= 20000)) {
    why = "size must be two numbers from 1 to 20000 (cm for SVG and PDF, pixels for PNG)";
    return false;
  }
  if (kind == FigureKind::Png && (width > PngFigureSideLimit || height > PngFigureSideLimit)) {
    why = "a PNG figure is at most 6000x6000 pixels";
    return false;
  }
  if (!units.empty() && !figure::UnitsOptionValid(units)) {
    why = "units must be a unit style (metal, real, lj, si, ...) or a unit as nm/ps, not " + units;
    return false;
  }
  std::vector<FrameRow> rows(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TableRow& from = table[i];
    FrameRow& row = rows[i];
    row.Frame = from.Frame;
    row.Timestep = from.Timestep;
    row.Time = from.Time;
    row.Statistics.SampleCount = from.Count;
    // NaN marks an empty field, so the row's temperature then stays unset instead of becoming a
    // number.
    if (!std::isnan(from.Temperature)) row.Temperature = from.Temperature;
    // A row without a KS distance is one velhist gave no statistics for.
    if (std::isnan(from.KsDistance)) {
      // The table does not say why statistics are absent, so the cause is told from the count: 0
      // means no record, another count means atoms at rest. The fit fields are then skipped.
      row.Fault = from.Count == 0 ? RecordsFault::NoRecord : RecordsFault::AtRest;
      continue;
    }
    row.Fault = RecordsFault::None;
    row.Statistics.Fit.KsDistance = from.KsDistance;
    row.Statistics.Fit.KsP = from.KsP;
    // The table has no column for the critical distance; it is computed again from the row's count
    // and the bin count.
    row.Statistics.Fit.KsCritical = KsCritical1Pct(from.Count, VelhistBins);
    row.Statistics.Fit.Equilibrium = from.Equilibrium;
    // The verdict the table's equilibrium column gives, equipartition in it.
    if (!std::isnan(from.EquipartitionP)) row.Shares.P = from.EquipartitionP;
  }
  PictureOptions options;
  options.Width = width;
  options.Height = height;
  // The units only choose the symbol on the picture; no value is converted.
  options.Unit = figure::VelocitySymbol(units);
  options.LogKs = logKs;
  if (WriteRelaxationPicture(path, rows, SummarizeRelaxation(rows), options, why)) return true;
  why = "cannot write " + path + ": " + why;
  return false;
}
