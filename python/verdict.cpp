/*
 * Judges one set of velocities and draws the result. JudgeVelocities has RecordsOfVelocities round
 * them into 8-byte fixed-point records, takes histogram and statistics from those, and writes the
 * verdict as JSON. Equipartition goes another way: MomentsOfVelocities sums the velocities as
 * given, neither weighted nor rounded. FigureStatisticsOf copies a verdict into the plain values
 * that WriteSpeedFigure checks and draws. Functions that can refuse return false with the reason
 * in why.
 */
#include "python/verdict.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "analysis/sidecar.h"
#include "analysis/speedfigure.h"
#include "analysis/summary.h"
#include "analysis/velocity.h"
#include "figure/figure.h"
#include "runtime/extended.h"
#include "runtime/outfile.h"
#include "stats/equipartition.h"
#include "velconv/moments.h"
#include "velconv/scale.h"

namespace {

// velhist's BinCount on the mode it detects (VGAHI, 640 pixels wide), as
// with --display=none.
constexpr std::int16_t VelhistBins = 639;

// 17 significant digits tell any two doubles apart, so 0.1 is shown as 0.10000000000000001. The
// longest such text has 24 characters, well within the buffer.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string Place(std::size_t i, int column) {
  return "velocities[" + std::to_string(i) + ", " + std::to_string(column) + "]";
}

// Shifting gives the same byte order on every host: 0x00018000 is stored as 00 80 01 00.
void PutLittle32(std::uint32_t word, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// One component as velconv's sink rounds it; false with why (velconv's words).
bool Component(double v, double scale, std::size_t i, int column, std::uint8_t* out, std::string& why) {
  // NaN and infinities are caught before the conversion, so that the message names them instead of
  // reporting a value out of range.
  if (std::isnan(v)) {
    why = Place(i, column) + " is NaN";
    return false;
  }
  if (std::isinf(v)) {
    why = Place(i, column) + " is an infinity";
    return false;
  }
  std::int32_t raw;
  // At scale 1, 1.5 becomes 98304 (0x00018000): high word 1, low word half of 65536. -0.5 becomes
  // 0xFFFF8000: high word -1, low word again a half.
  if (!ScaledFixed(v, scale, raw)) {
    why = Place(i, column) + " = " + Number(v) + " does not fit at scale " + Number(scale) +
          ": a record holds -32768 to 32768 - 1/65536";
    return false;
  }
  // Two's complement: the low word is the fraction, the high word the floor.
  PutLittle32(static_cast<std::uint32_t>(raw), out);
  return true;
}

bool Positive(double v) { return std::isfinite(v) && v > 0; }

}  // namespace


// The arguments and masses are checked before records is touched, but a component that does not
// fit is found midway. After false, records and third may hold part of the frame and must not be
// used.
bool RecordsOfVelocities(const VelocityView& velocities, double scale, const std::vector<double>& masses,
                         double referenceMass, std::vector<std::uint8_t>& records, std::string& why,
                         std::vector<double>* third) {
  if (!Positive(scale)) {
    why = "scale must be a finite number above 0, not " + Number(scale);
    return false;
  }
  const bool weighted = !masses.empty();
  if (weighted && masses.size() != velocities.Count) {
    why = "masses has " + std::to_string(masses.size()) + " entries for " + std::to_string(velocities.Count) +
          " velocities";
    return false;
  }
  if (referenceMass != 0 && !weighted) {
    why = "reference_mass needs masses";
    return false;
  }
  if (referenceMass != 0 && !Positive(referenceMass)) {
    why = "reference_mass must be a finite number above 0, not " + Number(referenceMass);
    return false;
  }
  if (velocities.Count == 0) {
    why = "no velocity to judge";
    return false;
  }
  // The limit is 2147483647 velocities, as the sample count is a signed 32-bit number.
  if (velocities.Count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    why = "more velocities than a signed 32-bit count holds";
    return false;
  }
  double lightest = 0;
  for (std::size_t i = 0; i < masses.size(); ++i) {
    if (!Positive(masses[i])) {
      why = "masses[" + std::to_string(i) + "] = " + Number(masses[i]) + " is no mass above 0";
      return false;
    }
    // Without masses the loop does not run and lightest stays 0; the weighted test below keeps it
    // from being divided by.
    if (lightest == 0 || masses[i] < lightest) lightest = masses[i];
  }

  // --mass-weighted as velconv's species module weights: u = v sqrt(m / m0)
  // with the reference mass, else v sqrt(m) and, once the lightest mass is
  // known, times 1 / sqrt(m0); a factor of 1 leaves v as it is.
  const double late = weighted && referenceMass == 0 ? 1.0 / std::sqrt(lightest) : 1.0;
  // Each velocity takes 8 bytes, 4 for vx and then 4 for vy.
  records.assign(velocities.Count * 8, 0);
  const bool withThird = third != nullptr && velocities.Columns > 2;
  // Cleared even when the view has two columns, so the caller finds it empty and not filled from
  // an earlier frame.
  if (third != nullptr) third->clear();
  for (std::size_t i = 0; i < velocities.Count; ++i) {
    // The strides count doubles, not bytes, because they are added to a pointer to double.
    const double* row = velocities.Data + static_cast<std::ptrdiff_t>(i) * velocities.RowStride;
    double vx = row[0], vy = row[velocities.ColumnStride];
    double vz = withThird ? row[2 * velocities.ColumnStride] : 0.0;
    if (weighted) {
      // Masses 4 and 16 without a reference give factors 2 and 4, which late = 1/2 turns into 1
      // and 2. With reference mass 4 the factors are 1 and 2 at once, and late is 1.
      const double factor = referenceMass > 0 ? std::sqrt(masses[i] / referenceMass) : std::sqrt(masses[i]);
      if (factor != 1) {
        vx *= factor;
        vy *= factor;
        vz *= factor;
      }
      vx *= late;
      vy *= late;
      vz *= late;
    }
    // A record has no place for vz, so it is kept beside the records as a double, weighted and
    // scaled but not rounded.
    if (withThird) third->push_back(vz * scale);
    // The first component that fails ends the work, so why names the earliest bad one, vx before
    // vy.
    if (!Component(vx, scale, i, 0, records.data() + 8 * i, why) ||
        !Component(vy, scale, i, 1, records.data() + 8 * i + 4, why))
      return false;
  }
  return true;
}

// judged is reset only once the records are made. If the statistics then fail, it holds an
// incomplete verdict, so it is to be read only after true.
bool JudgeVelocities(const VelocityView& velocities, double scale, const std::vector<double>& masses,
                     double referenceMass, Judged& judged, std::string& why) {
  DefaultArithmetic defaults;
  std::vector<std::uint8_t> records;
  if (!RecordsOfVelocities(velocities, scale, masses, referenceMass, records, why)) return false;
  std::int32_t counts[HistogramEntries];
  judged = Judged{};
  judged.BinCount = VelhistBins;
  judged.Scale = scale;
  // The statistics see the rounded records, so velocities that are not 0 but too small for the
  // scale can still count as at rest.
  switch (StatisticsOfRecords(records.data(), velocities.Count, VelhistBins, judged.Statistics, counts)) {
    case RecordsFault::None: break;
    case RecordsFault::NoRecord: why = "no velocity to judge"; return false;
    case RecordsFault::AtRest: why = "all samples are at rest"; return false;
    case RecordsFault::TooMany: why = "more velocities than a signed 32-bit count holds"; return false;
  }
  // The array has HistogramEntries places, but only the first VelhistBins are bins of this
  // histogram.
  judged.Counts.assign(counts, counts + VelhistBins);

  // velhist's --json of a file of these records at this scale, without the
  // file: no name, no sidecar's unit or source.
  const RecordStatistics& s = judged.Statistics;
  // ordered_json keeps the order of insertion, so the order of the assignments below is the order
  // of the fields in the output.
  nlohmann::ordered_json& json = judged.Json;
  json["file"] = nullptr;
  AddStatisticsFields(json, s.SampleCount, s.EnergySum, s.Vrms, s.SpeedRange, VelhistBins, s.Fit);
  json["scale"] = scale;
  json["velocity_unit"] = nullptr;
  double temperature;
  // The key is written in both cases; a temperature that cannot be given becomes null.
  if (TemperatureOf(s.Vrms, scale, temperature))
    json["temperature"] = temperature;
  else
    json["temperature"] = nullptr;
  json["source"] = nullptr;
  // velhist's equipartition from the sidecar velconv would write beside the
  // file, of the velocities as given (m0 as velconv's --reference-mass).
  const FrameMoments moments = MomentsOfVelocities(velocities, masses);
  std::optional<double> p;
  // p stays empty where the sums are not usable, and the verdict is still added from that.
  if (moments.Usable()) p = JudgeEquipartition(moments.Centred(), masses.empty() ? 0 : referenceMass).P;
  AddEquipartitionVerdict(json, p);
  return true;
}

// Groups atoms by exactly equal mass, in order of first appearance; without masses all fall into
// one species of mass 0. If masses are given there must be one for each velocity, which both
// callers' checks ensure beforehand.
FrameMoments MomentsOfVelocities(const VelocityView& velocities, const std::vector<double>& masses) {
  FrameMoments moments;
  std::size_t last = 0;
  for (std::size_t i = 0; i < velocities.Count; ++i) {
    const double* row = velocities.Data + static_cast<std::ptrdiff_t>(i) * velocities.RowStride;
    const double mass = masses.empty() ? 0 : masses[i];
    // last remembers the previous atom's species, so runs of equal masses need no search. Masses
    // 16, 1, 1, 16 create species 0 and 1, reuse 1 directly, then search and find 0.
    if (last >= moments.Species.size() || moments.Species[last].Mass != mass) {
      for (last = 0; last < moments.Species.size() && moments.Species[last].Mass != mass; ++last) {
      }
      // A search without a match ends with last equal to the size, which is the index of the
      // species appended here.
      if (last == moments.Species.size()) moments.Species.push_back({"", mass, GroupSums()});
    }
    AddVelocity(moments.Species[last].Sums, row[0], row[velocities.ColumnStride],
                velocities.Columns > 2 ? row[2 * velocities.ColumnStride] : 0.0);
  }
  return moments;
}

FigureStatistics FigureStatisticsOf(const Judged& judged) {
  const RecordStatistics& s = judged.Statistics;
  FigureStatistics figure;
  figure.Counts = judged.Counts;
  figure.Samples = s.SampleCount;
  figure.Vrms = s.Vrms;
  figure.SpeedRange = s.SpeedRange;
  figure.BinCount = judged.BinCount;
  figure.Scale = judged.Scale;
  figure.KsDistance = ToDouble(s.Fit.KsDistance);
  figure.KsP = ToDouble(s.Fit.KsP);
  figure.ChiSquareDof = s.Fit.ChiSquareDof;
  // Without degrees of freedom there is no chi-square p to copy, and the figure keeps its initial
  // value.
  if (s.Fit.ChiSquareDof > 0) figure.ChiSquareP = ToDouble(s.Fit.ChiSquareP);
  // The p is read back from the JSON. contains has to come first, since operator[] on a const
  // object needs the key to exist, and is_number passes over a null.
  if (judged.Json.contains("equipartition_p") && judged.Json["equipartition_p"].is_number())
    figure.EquipartitionP = judged.Json["equipartition_p"].get<double>();
  return figure;
}

// Everything that can be refused beforehand, the loading of the writer included, comes before the
// output is begun, so a bad size or extension does not touch the path.
bool WriteSpeedFigure(const FigureStatistics& s, const std::string& path, double width, double height,
                      std::string& why) {
  DefaultArithmetic defaults;
  FigureKind kind;
  if (!FigureKindOf(path, kind)) {
    why = path + " has none of the extensions .svg, .pdf, .png";
    return false;
  }
  // Written as !(x > 0) so that NaN is refused along with 0 and negative values.
  if (s.BinCount < 1 || s.BinCount >= HistogramEntries || s.Counts.size() != static_cast<std::size_t>(s.BinCount) ||
      !(s.Samples > 0) || !(s.Vrms > 0) || !(s.SpeedRange > 0) || !(s.Scale > 0)) {
    why = "no verdict to draw";
    return false;
  }
  // As velhist's --figure of the file at a known scale, unnamed units.
  SpeedFigureInput in;
  in.Counts = s.Counts;
  in.BinWidth = s.SpeedRange / s.BinCount;
  in.Samples = s.Samples;
  in.Vrms = s.Vrms;
  in.Scale = s.Scale;
  in.EngineUnits = true;
  in.Notes = TestNotes(s.KsDistance, s.KsP, s.ChiSquareDof, s.ChiSquareP, s.BinCount, s.EquipartitionP);
  if (width == 0 && height == 0) {
    // The chosen size goes into width and height themselves, which WriteFigure is given below.
    DefaultFigureSize(kind, width, height);
  } else if (!(width >= 1 && height >= 1 && width <= 20000 && height <= 20000)) {
    // velhist's --figure-size: from a stamp (1 cm, 32 pixels) to a poster.
    why = "size must be two numbers from 1 to 20000 (cm for SVG and PDF, pixels for PNG)";
    return false;
  } else if (kind == FigureKind::Png && (width > PngFigureSideLimit || height > PngFigureSideLimit)) {
    why = "a PNG figure is at most 6000x6000 pixels";
    return false;
  }
  const FigureContent content = MakeSpeedFigure(in);
  std::string loadWhy;
  if (!LoadFigureWriter(kind, loadWhy)) {
    why = "cannot write " + path + ": " + loadWhy;
    return false;
  }
  const int fd = BeginOutputFile(path.c_str());
  if (fd < 0) {
    why = "cannot write " + path + ": " + OutputFileReason();
    return false;
  }
  const bool written = WriteFigure(fd, kind, width, height, content);
  // Saved at once, because ending the output makes further calls that can change errno.
  const int writeError = errno;
  // The output is ended whether or not the drawing succeeded, and is told which. The reason then
  // comes from the step that failed: the saved errno for the drawing, OutputFileReason for the
  // ending.
  if (!EndOutputFile(written)) {
    why = "cannot write " + path + ": " + (written ? OutputFileReason() : std::strerror(writeError));
    return false;
  }
  return true;
}
