#include "analysis/speedfigure.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/sidecar.h"
#include "analysis/summary.h"
#include "analysis/velocity.h"
#include "figure/labels.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/outfile.h"
#include "runtime/visible.h"

namespace {

std::string FigurePath;
FigureKind Kind = FigureKind::Svg;
double Width = 0, Height = 0;  // 0: the default for the kind
int Bins = 0;
std::string UnitsOption;  // symbols

constexpr int CurvePoints = 400;
constexpr double MinResidualExpected = 5;

// Speeds in the figure's unit.
double Shown(const SpeedFigureInput& in, double fileSpeed) { return fileSpeed / in.Scale; }

// The share of the distribution below speed v (file units).
double Below(double v, double vrms) { return -std::expm1(-v * v / (2 * vrms * vrms)); }

// The speed below which a share of the samples lies, read off the histogram
// (linear within a bin).
double Quantile(const SpeedFigureInput& in, double share) {
  const double want = share * static_cast<double>(in.Samples);
  double before = 0;
  for (std::size_t k = 0; k < in.Counts.size(); ++k) {
    const double low = k == 0 ? 0 : (static_cast<double>(k) - 0.5) * in.BinWidth;
    const double high = (static_cast<double>(k) + 0.5) * in.BinWidth;
    const auto count = static_cast<double>(in.Counts[k]);
    if (before + count >= want && count > 0) return low + (want - before) / count * (high - low);
    before += count;
  }
  return (static_cast<double>(in.Counts.size()) - 0.5) * in.BinWidth;
}

// How many histogram bins make one of the figure's.
int BinsPerBar(const SpeedFigureInput& in, double xMaxFile) {
  double width;
  if (in.Bins > 0) {
    width = xMaxFile / in.Bins;
  } else {
    const double iqr = Quantile(in, 0.75) - Quantile(in, 0.25);
    width = 2 * iqr / std::cbrt(static_cast<double>(in.Samples));
    // The density peaks at Vrms at 1 / (Vrms sqrt(e)).
    width = std::max(width, 10 * std::sqrt(std::exp(1.0)) * in.Vrms / static_cast<double>(in.Samples));
  }
  return std::max(1, static_cast<int>(std::lround(width / in.BinWidth)));
}

// A unit the input does not name is written u, and a note says what u is:
// the velocity unit of the input, by its name, or the velocity file's own.
constexpr const char* Unnamed = "u";

std::string UnitName(const SpeedFigureInput& in) { return in.Unit.empty() ? Unnamed : in.Unit; }

std::string UnnamedNote(const SpeedFigureInput& in) {
  if (!in.Unit.empty()) return "";
  if (!in.EngineUnits) return "u: the velocity file's unit";
  return in.Input.empty() ? "u: the input's velocity unit" : "u: velocity unit of " + in.Input;
}

std::string InverseUnit(const SpeedFigureInput& in) {
  return in.Unit.empty() ? std::string("1/") + Unnamed : figure::InverseSymbol(in.Unit);
}

std::string SquaredUnit(const SpeedFigureInput& in) {
  return in.Unit.empty() ? std::string(Unnamed) + "\u00b2" : figure::SquaredSymbol(in.Unit);
}

// The one input, and what it says of the frames taken: "timestep 20000", or
// the first and last where several frames were pooled.
void FromSource(std::string& input, std::string& frames) {
  const nlohmann::ordered_json& source = SidecarSource();
  if (!source.is_object()) return;
  const auto inputs = source.find("inputs");
  if (inputs == source.end() || !inputs->is_array() || inputs->empty()) return;
  std::vector<std::string> steps;
  for (const auto& entry : *inputs) {
    const auto taken = entry.find("timesteps_taken");
    if (taken == entry.end() || !taken->is_array()) return;
    for (const auto& step : *taken) steps.push_back(step.is_string() ? step.get<std::string>() : step.dump());
  }
  if (inputs->size() == 1) {
    const auto name = (*inputs)[0].find("name");
    if (name != (*inputs)[0].end() && name->is_string()) {
      input = VisibleText(name->get<std::string>());
      const std::size_t slash = input.find_last_of('/');
      if (slash != std::string::npos) input.erase(0, slash + 1);
    }
  }
  if (steps.size() == 1) frames = "timestep " + steps.front();
  else if (steps.size() > 1)
    frames = std::to_string(steps.size()) + " frames, timesteps " + steps.front() + " to " + steps.back();
}

// GROMACS writes velocities in nm/ps, whatever the run.
bool FromGromacs() {
  const nlohmann::ordered_json& source = SidecarSource();
  if (!source.is_object() || !source.contains("inputs") || !source["inputs"].is_array() || source["inputs"].empty())
    return false;
  for (const auto& entry : source["inputs"]) {
    const auto format = entry.find("format");
    if (format == entry.end() || !format->is_string() || (*format != "gro" && *format != "trr")) return false;
  }
  return true;
}

std::string ThreeDigits(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

}  // namespace

FigureContent MakeSpeedFigure(const SpeedFigureInput& in) {
  FigureContent figure;
  const double vrms = Shown(in, in.Vrms);
  figure.XMax = NiceAxisEnd(4 * vrms);
  const double xMaxFile = figure.XMax * in.Scale;
  const int m = BinsPerBar(in, xMaxFile);
  const auto n = static_cast<double>(in.Samples);
  const auto histogramBins = static_cast<int>(in.Counts.size());
  for (int first = 0; first < histogramBins; first += m) {
    const double low = first == 0 ? 0 : (first - 0.5) * in.BinWidth;
    const double high = (first + m - 0.5) * in.BinWidth;
    if (first + m > histogramBins || Shown(in, high) > figure.XMax * (1 + 1e-12)) break;
    std::int64_t count = 0;
    for (int k = first; k < first + m; ++k) count += in.Counts[k];
    const double width = Shown(in, high) - Shown(in, low);
    figure.Bars.push_back({Shown(in, low), Shown(in, high), static_cast<double>(count) / (n * width)});
    const double expected = n * (Below(high, in.Vrms) - Below(low, in.Vrms));
    if (expected >= MinResidualExpected) {
      figure.ResidualX.push_back((Shown(in, low) + Shown(in, high)) / 2);
      figure.ResidualY.push_back((static_cast<double>(count) - expected) / std::sqrt(expected));
    }
  }
  for (int i = 0; i <= CurvePoints; ++i) {
    const double v = figure.XMax * i / CurvePoints;
    figure.CurveX.push_back(v);
    figure.CurveY.push_back(v / (vrms * vrms) * std::exp(-v * v / (2 * vrms * vrms)));
  }
  const std::string unit = UnitName(in);
  figure.XLabel = "speed (" + unit + ")";
  figure.YLabel = "probability density (" + InverseUnit(in) + ")";
  figure.ResidualLabel = "(O \u2212 E)/\u221aE";
  figure.BarsLegend = "simulation, N = " + std::to_string(in.Samples);
  figure.CurveLegend = "Maxwell\u2013Boltzmann\nkT/m = " + figure::TrueMinus(ThreeDigits(vrms * vrms)) + " " +
                       SquaredUnit(in);
  figure.Notes = in.Notes;
  if (const std::string note = UnnamedNote(in); !note.empty()) figure.Notes.push_back(note);
  return figure;
}

bool SetFigurePath(std::string_view path) {
  if (path.empty() || !FigureKindOf(path, Kind)) return false;
  FigurePath = path;
  return true;
}

bool SetFigureSize(std::string_view size) {
  double w = 0, h = 0;
  if (!ParseFigureSize(size, w, h)) return false;
  Width = w;
  Height = h;
  return true;
}

bool FigureSizeFitsKind() {
  return Kind != FigureKind::Png || (Width <= PngFigureSideLimit && Height <= PngFigureSideLimit);
}

bool SetFigureUnits(std::string_view units) {
  if (!figure::UnitsOptionValid(units)) return false;
  UnitsOption = figure::VelocitySymbol(units);
  return true;
}

std::string FigureVelocityUnit() {
  if (!UnitsOption.empty()) return UnitsOption;
  if (!VelocityUnitName().empty()) return figure::VelocitySymbol(VelocityUnitName());
  return FromGromacs() ? "nm/ps" : "";
}

bool SetFigureBins(std::string_view bins) {
  if (bins == "auto") {
    Bins = 0;
    return true;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(bins.data(), bins.data() + bins.size(), value);
  if (error != std::errc() || end != bins.data() + bins.size() || value < 1 || value > 1024) return false;
  Bins = value;
  return true;
}

std::vector<std::string> TestNotes(double ksDistance, double ksP, std::int32_t chiSquareDof, double chiSquareP,
                                   std::int32_t bins, std::optional<double> equipartitionP) {
  std::vector<std::string> notes;
  char line[96];
  std::snprintf(line, sizeof line, "KS D = %.3g, p = %s", ksDistance, figure::PValueText(ksP).c_str());
  notes.push_back(line);
  if (chiSquareDof > 0) {
    // Over the histogram's bins, not the figure's bars; the verdict is KS's
    // (with equipartition's where velconv judged it).
    std::snprintf(line, sizeof line, "\u03c7\u00b2 p = %s (%d dof, %d bins)", figure::PValueText(chiSquareP).c_str(),
                  chiSquareDof, bins);
    notes.push_back(line);
  }
  if (equipartitionP) {
    std::snprintf(line, sizeof line, "equipartition p = %s", figure::PValueText(*equipartitionP).c_str());
    notes.push_back(line);
  }
  if (chiSquareDof > 0)
    notes.push_back(equipartitionP ? "equilibrium: both at 1 %" : "equilibrium: KS p \u2265 0.01");
  return notes;
}

void WriteFigureIfAsked() {
  if (FigurePath.empty()) return;
  const FitSummary fit = SummarizeFit();
  SpeedFigureInput in;
  const std::int32_t bins = BinCount();
  for (std::int32_t i = 0; i < bins; ++i) in.Counts.push_back(RoundEven(ToExtended(Histogram()[i].Count)));
  in.BinWidth = SpeedRange() / bins;
  in.Samples = SampleCount();
  in.Vrms = Vrms();
  in.Bins = Bins;
  // In the engine's units where the scale is known; the unit only with it.
  std::string frames;
  FromSource(in.Input, frames);
  if (ScaleKnown()) {
    in.Scale = Scale();
    in.Unit = FigureVelocityUnit();
    in.EngineUnits = true;
  }
  in.Notes = TestNotes(ToDouble(fit.KsDistance), ToDouble(fit.KsP), fit.ChiSquareDof,
                       fit.ChiSquareDof > 0 ? ToDouble(fit.ChiSquareP) : 0, bins, SidecarEquipartitionP());
  if (!frames.empty()) in.Notes.push_back(frames);
  double width = Width, height = Height;
  if (width == 0) DefaultFigureSize(Kind, width, height);
  // The libraries' own arithmetic is theirs: their invalid operations and
  // overflows are no faults of the system's.
  FpTrapsOff quiet;
  const FigureContent content = MakeSpeedFigure(in);
  std::string loadWhy;
  if (!LoadFigureWriter(Kind, loadWhy)) {
    Flush();
    ReportCannotWrite(VisibleText(FigurePath).c_str(), VisibleText(loadWhy).c_str());
    return;
  }
  const int fd = BeginOutputFile(FigurePath.c_str());
  bool ok = fd >= 0;
  const char* why = "";
  if (!ok) why = OutputFileReason();
  if (ok) {
    const bool written = WriteFigure(fd, Kind, width, height, content);
    const int writeError = errno;
    ok = EndOutputFile(written);
    if (!ok) why = written ? OutputFileReason() : std::strerror(writeError);
  }
  if (!ok) {
    Flush();
    ReportCannotWrite(VisibleText(FigurePath).c_str(), why);
  }
}

void ResetSpeedFigureState() {
  FigurePath.clear();
  Kind = FigureKind::Svg;
  Width = Height = 0;
  Bins = 0;
  UnitsOption.clear();
}
