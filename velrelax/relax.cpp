#include "velrelax/relax.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "analysis/sidecar.h"
#include "analysis/speed3d.h"
#include "runtime/extended.h"
#include "stats/timeseries.h"
#include "velrelax/shares.h"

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

namespace {

/// A record's component in the records' unit: the 16.16 word, little-endian.
Extended RecordComponent(const std::uint8_t* word) {
  const std::uint32_t bits = static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
                             static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24;
  return static_cast<Extended>(static_cast<std::int32_t>(bits)) / 65536;
}

void TestRowSpeeds3d(const std::uint8_t* records, std::size_t count, const double* vz, FrameRow& row) {
  static thread_local std::vector<double> energies;
  energies.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A vz beyond the doubles' range leaves the frame without the test.
    if (!std::isfinite(vz[i])) return;
    const Extended x = RecordComponent(records + 8 * i), y = RecordComponent(records + 8 * i + 4);
    const Extended z = static_cast<Extended>(vz[i]);
    energies[i] = ToDouble((x * x + y * y + z * z) / 2);
  }
  if (const std::optional<Speed3dTest> test = TestSpeeds3d(energies.data(), count)) {
    row.Speed3dDistance = ToDouble(test->Distance);
    row.Speed3dP = ToDouble(test->P);
  }
}

}  // namespace

void ComputeRow(const std::uint8_t* records, std::size_t count, std::int16_t binCount, double scale, FrameRow& row,
                const double* vz) {
  row.Fault = StatisticsOfRecords(records, count, binCount, row.Statistics);
  row.Statistics.SampleCount = static_cast<std::int32_t>(count > INT32_MAX ? INT32_MAX : count);
  double temperature = 0;
  if (row.Fault == RecordsFault::None && TemperatureOf(row.Statistics.Vrms, scale, temperature))
    row.Temperature = temperature;
  else if (row.Fault == RecordsFault::AtRest)
    row.Temperature = 0.0;
  row.Speed3dDistance.reset();
  row.Speed3dP.reset();
  if (vz != nullptr && row.Fault == RecordsFault::None) TestRowSpeeds3d(records, count, vz, row);
}

std::optional<double> RowCombinedP(const FrameRow& row) {
  if (!HasStatistics(row)) return std::nullopt;
  double least = ToDouble(row.Statistics.Fit.KsP);
  int tests = 1;
  for (const std::optional<double>& p : {row.Shares.P, row.Speed3dP})
    if (p) {
      least = std::min(least, *p);
      ++tests;
    }
  return std::min(1.0, tests * least);
}

bool RowPasses(const FrameRow& row) {
  if (!HasStatistics(row)) return false;
  // With more tests the frame's one test at 1 % is all of them together
  // (Bonferroni), so that a frame fails by chance as often as with one.
  if (row.Shares.P || row.Speed3dP) return *RowCombinedP(row) >= RelaxedLevel;
  return row.Statistics.Fit.Equilibrium;
}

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

std::optional<double> RowKelvin(const FrameRow& row, const KelvinSettings& kelvin) {
  if (!kelvin.Known() || !row.Temperature) return std::nullopt;
  return Kelvin(*kelvin.Units, kelvin.Mass, *row.Temperature, kelvin.Dof, row.Statistics.SampleCount);
}

namespace {

/// The p-value a row's distribution test gives; a row without a verdict
/// (no record, every atom at rest) is as far from equilibrium as can be.
double RowP(const FrameRow& row) {
  if (!HasStatistics(row)) return 0;
  const double p = ToDouble(row.Statistics.Fit.KsP);
  // A row may fail its verdict for more than its p-value (another of the
  // verdict's criteria): it counts at the level then, at the least.
  return RowPasses(row) ? p : std::min(p, RelaxedLevel);
}

}  // namespace

std::vector<double> TemperatureP(const std::vector<FrameRow>& rows, std::size_t first) {
  std::vector<double> p(rows.size() - first, std::nan(""));
  std::vector<Extended> roots;
  for (std::size_t i = first; i < rows.size(); ++i)
    if (rows[i].Temperature) roots.push_back(std::cbrt(static_cast<Extended>(*rows[i].Temperature)));
  if (roots.size() < 3) return p;
  const auto median = [](std::vector<Extended> values) {
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    Extended middle = values[half];
    if (values.size() % 2 == 0)
      middle = (middle + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half))) / 2;
    return middle;
  };
  const Extended centre = median(roots);
  std::vector<Extended> deviations;
  for (Extended r : roots) deviations.push_back(std::fabs(r - centre));
  const Extended scale = 1.4826L * median(deviations);
  if (!(scale > 0)) return p;
  for (std::size_t i = first; i < rows.size(); ++i)
    if (rows[i].Temperature) {
      const Extended z = std::fabs(std::cbrt(static_cast<Extended>(*rows[i].Temperature)) - centre) / scale;
      p[i - first] = ToDouble(std::erfc(z / std::sqrt(Extended{2})));
    }
  return p;
}


RelaxSummary SummarizeRelaxation(const std::vector<FrameRow>& rows) {
  RelaxSummary summary;
  if (rows.empty()) return summary;
  std::vector<double> series;
  std::vector<std::size_t> seriesRow;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].Temperature) {
      series.push_back(*rows[i].Temperature);
      seriesRow.push_back(i);
    }
  std::size_t from = 0;
  if (const std::optional<Equilibration> start = DetectEquilibration(series); start && start->Start > 0) {
    // The start that maximises the uncorrelated samples moves off the first
    // sample about half the time on a stationary series, by the noise of g
    // alone: it is taken only where the samples before it are off the mean
    // of the rest beyond that noise. g is the larger of the rest's and the
    // whole series', since the start found tends to be where g came out low.
    const double g = std::max(start->Inefficiency, StatisticalInefficiency(series).value_or(1.0));
    const std::optional<double> shift = StartShift(series, start->Start, g);
    if (!shift || std::fabs(*shift) >= StartShiftLimit) from = seriesRow[start->Start];
  }
  summary.TemperatureFrom = from;
  // Holm's correction holds whatever the dependence between the tests: each
  // frame it rejects is a real excursion, so the relaxed span can begin only
  // after it, and the frames left are judged again. The family is every
  // frame's distribution test, its temperature against the others' and its
  // equipartition and its 3D speeds (where the input gave the components or
  // species for them).
  for (;;) {
    std::vector<double> p;
    for (std::size_t i = from; i < rows.size(); ++i) p.push_back(RowP(rows[i]));
    const std::vector<double> temperatureP = TemperatureP(rows, from);
    p.insert(p.end(), temperatureP.begin(), temperatureP.end());
    const auto any = [&](auto given) {
      return std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(from), rows.end(), given);
    };
    const bool shares = any([](const FrameRow& row) { return row.Shares.P.has_value(); });
    const bool speeds3d = any([](const FrameRow& row) { return row.Speed3dP.has_value(); });
    if (shares)
      for (std::size_t i = from; i < rows.size(); ++i) p.push_back(rows[i].Shares.P.value_or(NAN));
    if (speeds3d)
      for (std::size_t i = from; i < rows.size(); ++i) p.push_back(rows[i].Speed3dP.value_or(NAN));
    const std::vector<bool> rejected = HolmRejections(p, RelaxedLevel);
    const std::size_t m = rows.size() - from;
    const std::size_t families = p.size() / m;
    std::size_t last = m, count = 0;
    for (std::size_t i = 0; i < m; ++i) {
      bool beyondChance = false;
      for (std::size_t f = 0; f < families; ++f) beyondChance = beyondChance || rejected[f * m + i];
      if (beyondChance) {
        last = i;
        ++count;
      }
    }
    if (last == m) break;
    summary.Rejected += count;
    from += last + 1;
    if (from == rows.size()) return summary;
  }
  summary.From = from;
  const std::size_t relaxed = rows.size() - from;
  for (std::size_t i = from; i < rows.size(); ++i)
    if (!RowPasses(rows[i])) ++summary.Failing;
  summary.ExpectedFailing = RelaxedLevel * static_cast<double>(relaxed);
  summary.FailingTail = BinomialUpperTail(summary.Failing, relaxed, RelaxedLevel);

  std::vector<double> x, y;
  for (std::size_t i = from; i < rows.size(); ++i)
    if (!TimestepValue(rows[i].Timestep)) summary.PerFrame = true;
  for (std::size_t i = from; i < rows.size(); ++i) {
    if (!rows[i].Temperature) continue;
    x.push_back(summary.PerFrame ? static_cast<double>(rows[i].Frame) : *TimestepValue(rows[i].Timestep));
    y.push_back(*rows[i].Temperature);
  }
  if (const std::optional<MeanError> mean = MeanWithError(y)) {
    summary.TemperatureMean = mean->Mean;
    summary.TemperatureMeanError = mean->Error;
    summary.Inefficiency = mean->Inefficiency;
    summary.EffectiveSamples = static_cast<double>(y.size()) / mean->Inefficiency;
  }
  if (const std::optional<LineFit> line = FitCorrelatedLine(x, y)) {
    summary.Slope = line->Slope;
    summary.SlopeError = line->Error;
    summary.SlopeNaiveError = line->NaiveError;
  }
  return summary;
}

const char* const CsvHeader =
    "frame,timestep,time,n,temperature,ks_distance,ks_p,chi_square_p,equilibrium,"
    "temperature_x,temperature_y,temperature_z,equipartition_p,speed3d_p";
const char* const CsvHeaderKelvin =
    "frame,timestep,time,n,temperature,ks_distance,ks_p,chi_square_p,equilibrium,temperature_kelvin,"
    "temperature_x,temperature_y,temperature_z,equipartition_p,speed3d_p";

namespace {

/// A text field of a CSV table: as it is, or in double quotes (a quote
/// doubled) where it holds a separator, a quote or a line end, so that a
/// timestep a file gives as "1,5" is one field.
std::string CsvText(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted(1, '"');
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

std::string CsvRow(const FrameRow& row, const KelvinSettings* kelvin) {
  // The readers pass on no time, only the timestep: the column stays empty.
  std::string text = std::to_string(row.Frame) + "," + CsvText(row.Timestep) + "," + CsvText(row.Time) + "," +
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
  if (kelvin) {
    text += ",";
    if (const std::optional<double> k = RowKelvin(row, *kelvin)) text += NumberText(*k);
  }
  text += SharesCsv(row.Shares) + ",";
  if (row.Speed3dP) text += NumberText(*row.Speed3dP);
  return text;
}

namespace {

/// The mean kelvin over the relaxed rows with its error (g as for kT/m0).
std::optional<MeanError> KelvinMean(const std::vector<FrameRow>& rows, const RelaxSummary& summary,
                                    const KelvinSettings& kelvin) {
  if (!summary.From || !kelvin.Known()) return std::nullopt;
  std::vector<double> values;
  for (std::size_t i = *summary.From; i < rows.size(); ++i)
    if (const std::optional<double> k = RowKelvin(rows[i], kelvin)) values.push_back(*k);
  return MeanWithError(values);
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

/// A value and its error, the value to the error's second digit.
std::string WithError(double value, std::optional<double> error) {
  if (!error || !(*error > 0) || !(value != 0)) return Format("%.6g", value) + (error ? " +- " + Format("%.2g", *error) : "");
  const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) -
                     static_cast<int>(std::floor(std::log10(*error))) + 2;
  char text[96];
  std::snprintf(text, sizeof text, "%.*g +- %.2g", std::clamp(digits, 2, 17), value, *error);
  return text;
}

}  // namespace

std::string SummaryLine(const std::vector<FrameRow>& rows, const RelaxSummary& summary, const KelvinSettings& kelvin) {
  if (rows.empty()) return "velrelax: no frames";
  if (!summary.From) {
    return "velrelax: not relaxed: the last frame (" + std::to_string(rows.back().Frame) +
           ") fails beyond chance (Holm, 1 %), so the run ends out of equilibrium";
  }
  const FrameRow& first = rows[*summary.From];
  const std::size_t relaxed = rows.size() - *summary.From;
  std::string line = "velrelax: in equilibrium from frame " + std::to_string(first.Frame);
  if (!first.Timestep.empty()) line += " (timestep " + first.Timestep + ")";
  line += " on, " + std::to_string(relaxed) + " of " + std::to_string(rows.size()) + " frames";
  if (summary.EffectiveSamples && summary.Inefficiency)
    line += Format(" (%.4g uncorrelated", *summary.EffectiveSamples) + Format(", g = %.3g)", *summary.Inefficiency);
  line += "; " + std::to_string(summary.Failing) + " fail their 1 % test, " + Format("%.3g", summary.ExpectedFailing) +
          " expected by chance";
  if (summary.TemperatureMean) {
    line += "; temperature " + WithError(*summary.TemperatureMean, summary.TemperatureMeanError);
    if (const std::optional<MeanError> k = KelvinMean(rows, summary, kelvin))
      line += " (" + WithError(k->Mean, k->Error) + " K)";
  }
  char drift[160];
  const char* per = summary.PerFrame ? "frame" : "timestep";
  if (summary.Slope && summary.SlopeError)
    std::snprintf(drift, sizeof drift, "; temperature drift %.3g +- %.2g per %s", *summary.Slope, *summary.SlopeError,
                  per);
  else if (summary.Slope)
    std::snprintf(drift, sizeof drift, "; temperature drift %.3g per %s (two frames, no error)", *summary.Slope, per);
  else
    std::snprintf(drift, sizeof drift, "; no temperature drift from one frame");
  line += drift;
  if (summary.EffectiveSamples && *summary.EffectiveSamples < FewUncorrelated && relaxed > 2)
    line += "; fewer than " + Format("%.0f", FewUncorrelated) +
            " uncorrelated samples: where the temperature becomes stationary is uncertain";
  return line;
}

namespace {

/// The summary's fields, in the order of the JSON and of the CSV summary.
nlohmann::ordered_json SummaryJson(const std::vector<FrameRow>& rows, const RelaxSummary& summary,
                                   const KelvinSettings& kelvin) {
  nlohmann::ordered_json json;
  const auto rowFrame = [&](std::optional<std::size_t> i) {
    return i ? nlohmann::ordered_json(rows[*i].Frame) : nlohmann::ordered_json(nullptr);
  };
  const auto rowTimestep = [&](std::optional<std::size_t> i) {
    return i ? TimestepJson(rows[*i].Timestep) : nlohmann::ordered_json(nullptr);
  };
  json["equilibrated_from_frame"] = rowFrame(summary.From);
  json["equilibrated_from_timestep"] = rowTimestep(summary.From);
  json["relaxed"] = summary.From.has_value();
  json["relaxed_frames"] = summary.From ? rows.size() - *summary.From : 0;
  json["temperature_stationary_from_frame"] = rowFrame(summary.TemperatureFrom);
  json["frames_rejected"] = summary.Rejected;
  json["statistical_inefficiency"] = OrNull(summary.Inefficiency);
  json["uncorrelated_samples"] = OrNull(summary.EffectiveSamples);
  json["failing_frames"] = summary.From ? nlohmann::ordered_json(summary.Failing) : nlohmann::ordered_json(nullptr);
  json["failing_frames_expected"] =
      summary.From ? nlohmann::ordered_json(summary.ExpectedFailing) : nlohmann::ordered_json(nullptr);
  json["failing_frames_p"] = summary.From ? nlohmann::ordered_json(summary.FailingTail) : nlohmann::ordered_json(nullptr);
  json["temperature_mean"] = OrNull(summary.TemperatureMean);
  json["temperature_mean_error"] = OrNull(summary.TemperatureMeanError);
  const std::optional<MeanError> k = KelvinMean(rows, summary, kelvin);
  json["temperature_kelvin_mean"] = k ? nlohmann::ordered_json(k->Mean) : nlohmann::ordered_json(nullptr);
  json["temperature_kelvin_mean_error"] = k ? OrNull(k->Error) : nlohmann::ordered_json(nullptr);
  json["temperature_slope"] = OrNull(summary.Slope);
  json["temperature_slope_error"] = OrNull(summary.SlopeError);
  json["temperature_slope_error_uncorrelated"] = OrNull(summary.SlopeNaiveError);
  json["temperature_slope_per"] = summary.PerFrame ? "frame" : "timestep";
  json["unit_system"] = kelvin.Units ? nlohmann::ordered_json(kelvin.Units->Name) : nlohmann::ordered_json(nullptr);
  json["reference_mass"] = kelvin.Mass > 0 ? nlohmann::ordered_json(kelvin.Mass) : nlohmann::ordered_json(nullptr);
  json["degrees_of_freedom"] = DegreesOfFreedomText(kelvin.Dof);
  return json;
}

std::string CsvField(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return CsvText(value.get<std::string>());
  return value.dump();
}

}  // namespace

std::string SummaryCsv(const std::vector<FrameRow>& rows, const RelaxSummary& summary, const KelvinSettings& kelvin) {
  const nlohmann::ordered_json json = SummaryJson(rows, summary, kelvin);
  std::string header, values;
  bool first = true;
  for (const auto& [key, value] : json.items()) {
    header += (first ? "" : ",") + key;
    values += (first ? "" : ",") + CsvField(value);
    first = false;
  }
  return header + "\n" + values + "\n";
}

std::string JsonText(const std::vector<FrameRow>& rows, const RelaxSummary& summary, double scale,
                     std::int16_t binCount, const KelvinSettings& kelvin) {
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
    entry["temperature_kelvin"] = OrNull(RowKelvin(row, kelvin));
    AddSharesJson(row.Shares, row.Species, entry);
    entry["speed3d_distance"] = OrNull(row.Speed3dDistance);
    entry["speed3d_p"] = OrNull(row.Speed3dP);
    frames.push_back(entry);
  }
  json["frames"] = frames;
  const nlohmann::ordered_json fields = SummaryJson(rows, summary, kelvin);
  for (const auto& [key, value] : fields.items()) json[key] = value;
  FpTrapsOff quiet;
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
