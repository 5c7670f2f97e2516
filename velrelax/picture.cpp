#include "velrelax/picture.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "figure/figure.h"
#include "figure/labels.h"
#include "runtime/extended.h"
#include "runtime/outfile.h"

namespace {

bool Whole(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool Real(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && std::isfinite(value);
}

/// The frames as the figure draws them: against the time where every frame
/// has one, else the timestep where every frame has a whole one, else the
/// frame number.
RelaxationContent ContentOf(const std::vector<FrameRow>& rows, const RelaxSummary& summary,
                            const PictureOptions& options) {
  RelaxationContent content;
  bool times = !rows.empty(), timesteps = !rows.empty();
  double value;
  for (const FrameRow& row : rows) {
    if (!Whole(row.Timestep)) timesteps = false;
    if (!Real(row.Time, value)) times = false;
  }
  const auto xOf = [&](const FrameRow& row) {
    if (times) return std::strtod(row.Time.c_str(), nullptr);
    return timesteps ? std::strtod(row.Timestep.c_str(), nullptr) : static_cast<double>(row.Frame);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const FrameRow& row : rows) {
    // A frame velhist gives no statistics for has no point above.
    if (row.Fault != RecordsFault::None) continue;
    content.X.push_back(xOf(row));
    content.KsDistance.push_back(ToDouble(row.Statistics.Fit.KsDistance));
    content.KsCritical.push_back(ToDouble(row.Statistics.Fit.KsCritical));
    content.Temperature.push_back(row.Temperature ? *row.Temperature : nan);
    content.Passes.push_back(RowPasses(row));
  }
  const std::string time = figure::TimeSymbol(options.Unit);
  content.XLabel = times ? (time.empty() ? "time" : "time (" + time + ")") : timesteps ? "timestep" : "frame";
  content.KsLabel = "KS distance";
  content.TemperatureLabel = options.Unit.empty() ? "kT/m\u2080 (velocity unit squared)"
                                                  : "kT/m\u2080 (" + figure::SquaredSymbol(options.Unit) + ")";
  // Where equipartition was judged, it takes part in the verdict the
  // markers show: the legend says so, lest a point below the critical line
  // drawn as failing look wrong.
  bool shares = false;
  for (const FrameRow& row : rows) shares = shares || row.Shares.P.has_value();
  content.DistanceLegend = shares ? "in equilibrium (KS and equipartition at 1 %)" : "in equilibrium (KS p \u2265 0.01)";
  content.FailLegend = "not in equilibrium";
  content.CriticalLegend = "1 % critical distance";
  content.LogKs = options.LogKs;
  if (summary.From && *summary.From < rows.size()) {
    const FrameRow& from = rows[*summary.From];
    content.EquilibratedX = xOf(from);
    content.EquilibratedText = Whole(from.Timestep) ? "equilibrated from timestep " + from.Timestep
                                                    : "equilibrated from frame " + std::to_string(from.Frame);
    if (times) content.EquilibratedText += " (time " + from.Time + (time.empty() ? "" : " " + time) + ")";
  }
  return content;
}

}  // namespace

bool WriteRelaxationPicture(const std::string& path, const std::vector<FrameRow>& rows, const RelaxSummary& summary,
                            const PictureOptions& options, std::string& why) {
  FigureKind kind;
  if (!FigureKindOf(path, kind)) {
    why = "not a .png, .svg or .pdf name";
    return false;
  }
  double width = options.Width, height = options.Height;
  if (!(width > 0)) DefaultFigureSize(kind, width, height);
  if (kind == FigureKind::Png && (width > PngFigureSideLimit || height > PngFigureSideLimit)) {
    why = "a PNG figure is at most 6000x6000 pixels";
    return false;
  }
  if (!LoadFigureWriter(kind, why)) return false;
  const RelaxationContent content = ContentOf(rows, summary, options);
  const int fd = BeginOutputFile(path.c_str());
  if (fd < 0) {
    why = OutputFileReason();
    return false;
  }
  bool written;
  {
    // The drawing library's arithmetic is not the system's: no traps in it.
    FpTrapsOff quiet;
    written = WriteRelaxationFigure(fd, kind, width, height, content);
  }
  if (!written) why = std::strerror(errno);
  if (!EndOutputFile(written)) {
    if (written) why = OutputFileReason();
    return false;
  }
  return true;
}
