#include "velrelax/relax.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "analysis/sidecar.h"
#include "runtime/extended.h"

namespace {

/// A timestep as a number where the file gives a whole number.
std::optional<double> TimestepValue(const std::string& text) {
  if (text.empty() || text[0] == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return std::nullopt;
  return static_cast<double>(value);
}

/// A time as the number the file writes, or its text where it is none.
nlohmann::ordered_json TimeJson(const std::string& text) {
  if (text.empty()) return nullptr;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end == '\0' && std::isfinite(value)) return value;
  return text;
}

nlohmann::ordered_json TimestepJson(const std::string& text) {
  if (text.empty()) return nullptr;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text[0] != '-' && *end == '\0' && errno == 0) return value;
  return text;
}

template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

/// A number as velhist's JSON writes it, so that a row reads as its file does.
std::string NumberText(double value) { return nlohmann::json(value).dump(); }

bool HasStatistics(const FrameRow& row) { return row.Fault == RecordsFault::None; }

std::optional<double> ChiSquareP(const FrameRow& row) {
  if (!HasStatistics(row) || row.Statistics.Fit.ChiSquareDof <= 0) return std::nullopt;
  return ToDouble(row.Statistics.Fit.ChiSquareP);
}

}  // namespace

void ComputeRow(const std::uint8_t* records, std::size_t count, std::int16_t binCount, double scale, FrameRow& row) {
  row.Fault = StatisticsOfRecords(records, count, binCount, row.Statistics);
  row.Statistics.SampleCount = static_cast<std::int32_t>(count > INT32_MAX ? INT32_MAX : count);
  double temperature = 0;
  if (row.Fault == RecordsFault::None && TemperatureOf(row.Statistics.Vrms, scale, temperature))
    row.Temperature = temperature;
  else if (row.Fault == RecordsFault::AtRest)
    row.Temperature = 0.0;
}

bool RowPasses(const FrameRow& row) { return HasStatistics(row) && row.Statistics.Fit.Equilibrium; }

void FitLine(const std::vector<double>& x, const std::vector<double>& y, std::optional<double>& slope,
             std::optional<double>& slopeError) {
  slope.reset();
  slopeError.reset();
  const std::size_t n = x.size();
  if (n < 2) return;
  // About the means, in extended, so that timesteps of millions and small
  // drifts do not cancel each other's digits away.
  Extended meanX = 0, meanY = 0;
  for (std::size_t i = 0; i < n; ++i) {
    meanX += static_cast<Extended>(x[i]);
    meanY += static_cast<Extended>(y[i]);
  }
  meanX /= static_cast<Extended>(n);
  meanY /= static_cast<Extended>(n);
  Extended sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Extended dx = static_cast<Extended>(x[i]) - meanX;
    sxx += dx * dx;
    sxy += dx * (static_cast<Extended>(y[i]) - meanY);
  }
  if (sxx == 0) return;
  const Extended b = sxy / sxx;
  slope = ToDouble(b);
  if (n < 3) return;
  Extended residuals = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Extended r = static_cast<Extended>(y[i]) - meanY - b * (static_cast<Extended>(x[i]) - meanX);
    residuals += r * r;
  }
  slopeError = ToDouble(std::sqrt(residuals / static_cast<Extended>(n - 2) / sxx));
}

RelaxSummary SummarizeRelaxation(const std::vector<FrameRow>& rows) {
  RelaxSummary summary;
  std::size_t from = rows.size();
  while (from > 0 && RowPasses(rows[from - 1])) --from;
  if (from == rows.size()) return summary;
  summary.From = from;
  std::vector<double> x, y;
  for (std::size_t i = from; i < rows.size(); ++i)
    if (!TimestepValue(rows[i].Timestep)) summary.PerFrame = true;
  for (std::size_t i = from; i < rows.size(); ++i) {
    if (!rows[i].Temperature) continue;
    x.push_back(summary.PerFrame ? static_cast<double>(rows[i].Frame) : *TimestepValue(rows[i].Timestep));
    y.push_back(*rows[i].Temperature);
  }
  FitLine(x, y, summary.Slope, summary.SlopeError);
  return summary;
}

const char* const CsvHeader = "frame,timestep,time,n,temperature,ks_distance,ks_p,chi_square_p,equilibrium";

std::string CsvRow(const FrameRow& row) {
  // The readers pass on no time, only the timestep: the column stays empty.
  std::string text = std::to_string(row.Frame) + "," + row.Timestep + "," + row.Time + "," +
                     std::to_string(row.Statistics.SampleCount) + ",";
  if (row.Temperature) text += NumberText(*row.Temperature);
  text += ",";
  if (HasStatistics(row)) {
    const FitSummary& fit = row.Statistics.Fit;
    text += NumberText(ToDouble(fit.KsDistance)) + "," + NumberText(ToDouble(fit.KsP)) + ",";
    if (const std::optional<double> p = ChiSquareP(row)) text += NumberText(*p);
  } else {
    text += ",,";
  }
  text += RowPasses(row) ? ",true" : ",false";
  return text;
}

std::string SummaryLine(const std::vector<FrameRow>& rows, const RelaxSummary& summary) {
  if (rows.empty()) return "velrelax: no frames";
  if (!summary.From) {
    return "velrelax: not in equilibrium: the last frame (" + std::to_string(rows.back().Frame) +
           ") fails, so no frame is followed by passing frames only";
  }
  const FrameRow& first = rows[*summary.From];
  std::string line = "velrelax: in equilibrium from frame " + std::to_string(first.Frame);
  if (!first.Timestep.empty()) line += " (timestep " + first.Timestep + ")";
  line += " on, " + std::to_string(rows.size() - *summary.From) + " of " + std::to_string(rows.size()) + " frames";
  char drift[160];
  const char* per = summary.PerFrame ? "frame" : "timestep";
  if (summary.Slope && summary.SlopeError)
    std::snprintf(drift, sizeof drift, "; temperature drift %.3g +- %.2g per %s", *summary.Slope, *summary.SlopeError,
                  per);
  else if (summary.Slope)
    std::snprintf(drift, sizeof drift, "; temperature drift %.3g per %s (two frames, no error)", *summary.Slope, per);
  else
    std::snprintf(drift, sizeof drift, "; no temperature drift from one frame");
  return line + drift;
}

std::string JsonText(const std::vector<FrameRow>& rows, const RelaxSummary& summary, double scale,
                     std::int16_t binCount) {
  nlohmann::ordered_json json;
  json["scale"] = scale;
  json["bin_count"] = binCount;
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  for (const FrameRow& row : rows) {
    nlohmann::ordered_json entry;
    entry["frame"] = row.Frame;
    entry["timestep"] = TimestepJson(row.Timestep);
    entry["time"] = TimeJson(row.Time);
    entry["n"] = row.Statistics.SampleCount;
    entry["temperature"] = OrNull(row.Temperature);
    if (HasStatistics(row)) {
      entry["ks_distance"] = ToDouble(row.Statistics.Fit.KsDistance);
      entry["ks_p"] = ToDouble(row.Statistics.Fit.KsP);
      entry["ks_critical_1pct"] = ToDouble(row.Statistics.Fit.KsCritical);
    } else {
      entry["ks_distance"] = entry["ks_p"] = entry["ks_critical_1pct"] = nullptr;
    }
    entry["chi_square_p"] = OrNull(ChiSquareP(row));
    entry["equilibrium"] = RowPasses(row);
    frames.push_back(entry);
  }
  json["frames"] = frames;
  if (summary.From) {
    json["equilibrated_from_frame"] = rows[*summary.From].Frame;
    json["equilibrated_from_timestep"] = TimestepJson(rows[*summary.From].Timestep);
  } else {
    json["equilibrated_from_frame"] = nullptr;
    json["equilibrated_from_timestep"] = nullptr;
  }
  json["temperature_slope"] = OrNull(summary.Slope);
  json["temperature_slope_error"] = OrNull(summary.SlopeError);
  json["temperature_slope_per"] = summary.PerFrame ? "frame" : "timestep";
  FpTrapsOff quiet;
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
