#include "analysis/summary.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/sidecar.h"
#include "analysis/verdict.h"
#include "analysis/velocity.h"
#include "runtime/console.h"
#include "runtime/float48.h"
#include "runtime/outfile.h"
#include "runtime/visible.h"
#include "stats/equipartition.h"

namespace {

constexpr int PathSize = 4096;
char JsonPath[PathSize] = "";
bool JsonPathTooLong = false;
std::string ShownFileName;
bool FileNameShown = false;
char Reason[200];

void SetReason(int error) { std::snprintf(Reason, sizeof Reason, "%s", std::strerror(error)); }

std::int32_t CountOf(std::int32_t i) {
  // Every Count is a whole number below 2^31, so the rounding is exact.
  return RoundEven(ToExtended(Histogram()[i].Count));
}

std::string SummaryText() {
  nlohmann::ordered_json json;
  json["file"] = FileNameShown ? ShownFileName : std::string(FileName().View());
  AddStatisticsFields(json, SampleCount(), EnergySum(), Vrms(), SpeedRange(), BinCount(), SummarizeFit());
  AddUnitFields(json);
  // A file name is bytes, not always UTF-8: what is not becomes U+FFFD
  // rather than an exception.
  FpTrapsOff quiet;
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool WriteJsonFile(const char* path) {
  std::string why;
  if (WriteTextFile(path, SummaryText(), why)) return true;
  std::snprintf(Reason, sizeof Reason, "%s", why.c_str());
  return false;
}

}  // namespace

void AddStatisticsFields(nlohmann::ordered_json& json, std::int32_t samples, double energySum, double vrms,
                         double speedRange, std::int16_t bins, const FitSummary& fit) {
  json["sample_count"] = samples;
  json["energy_sum"] = energySum;
  json["vrms"] = vrms;
  json["speed_range"] = speedRange;
  json["bin_count"] = bins;
  json["beyond_plot"] = fit.BeyondPlot;
  json["beyond_table"] = fit.BeyondTable;
  json["ks_distance"] = ToDouble(fit.KsDistance);
  json["ks_p"] = ToDouble(fit.KsP);
  json["ks_critical_1pct"] = ToDouble(fit.KsCritical);
  json["chi_square"] = ToDouble(fit.ChiSquare);
  json["chi_square_dof"] = fit.ChiSquareDof;
  if (fit.ChiSquareDof > 0)
    json["chi_square_p"] = ToDouble(fit.ChiSquareP);
  else
    json["chi_square_p"] = nullptr;
  json["equilibrium"] = fit.Equilibrium;
}

FitSummary SummarizeFit() {
  std::int32_t counts[HistogramEntries];
  for (std::int32_t i = 0; i < HistogramEntries; ++i) counts[i] = CountOf(i);
  return SummarizeCounts(counts, SampleCount(), BinCount(), Vrms(), SpeedRange());
}

FitSummary SummarizeCounts(const std::int32_t* counts, std::int32_t samples, std::int16_t binCount, double vrmsValue,
                           double speedRange) {
  FitSummary fit{};
  const std::int32_t bins = binCount;
  const Extended vrms = static_cast<Extended>(vrmsValue);
  const Extended binWidth = static_cast<Extended>(speedRange) / static_cast<Extended>(bins);

  std::int64_t plotted = 0, inTable = 0;
  for (std::int32_t i = 0; i < HistogramEntries; ++i) {
    if (i < bins) plotted += counts[i];
    inTable += counts[i];
  }
  fit.BeyondPlot = static_cast<std::int32_t>(samples - plotted);
  fit.BeyondTable = static_cast<std::int32_t>(samples - inTable);
  fit.KsDistance = BinnedKsDistance(counts, bins, samples, binWidth, vrms);
  fit.KsP = KsPValue(fit.KsDistance, samples, bins);
  fit.KsCritical = KsCritical1Pct(samples, bins);
  const ChiSquareTest chi = MergedChiSquare(counts, bins, fit.BeyondPlot, samples, binWidth, vrms);
  fit.ChiSquare = chi.ChiSquare;
  fit.ChiSquareDof = chi.Dof;
  fit.ChiSquareP = chi.P;
  fit.Equilibrium = fit.KsP >= 0.01L;
  return fit;
}

void SetShownFileName(std::string_view name) {
  ShownFileName = std::string(name);
  FileNameShown = true;
}

void SetJsonPath(std::string_view path) {
  // A path that does not fit is kept as far as it goes only for the message;
  // the write then fails rather than going to a shorter name.
  JsonPathTooLong = path.size() >= sizeof JsonPath;
  const std::size_t length = JsonPathTooLong ? sizeof JsonPath - 1 : path.size();
  std::memcpy(JsonPath, path.data(), length);
  JsonPath[length] = '\0';
}

void WriteJsonIfAsked() {
  if (JsonPath[0] != '\0') WriteSummaryJson(JsonPath);
}

bool WriteSummaryJson(const char* path) {
  bool ok;
  if (path == JsonPath && JsonPathTooLong) {
    SetReason(ENAMETOOLONG);
    ok = false;
  } else {
    ok = WriteJsonFile(path);
  }
  if (!ok) ReportCannotWrite(VisibleText(path).c_str(), Reason);
  return ok;
}

void ReportBeyondPlot() {
  const std::int32_t bins = BinCount();
  std::int64_t plotted = 0;
  for (std::int32_t i = 0; i < bins; ++i) plotted += CountOf(i);
  const std::int64_t beyond = SampleCount() - plotted;
  if (beyond <= 0) return;
  // A sample lands in bin BinCount or above from half a bin below its speed.
  const Extended from =
      (static_cast<Extended>(bins) - 0.5L) * static_cast<Extended>(SpeedRange()) / static_cast<Extended>(bins);
  char line[160];
  std::snprintf(line, sizeof line, "velhist: %lld %s faster than %.6g %s beyond the plot", static_cast<long long>(beyond),
                beyond == 1 ? "sample" : "samples", ToDouble(from), beyond == 1 ? "lies" : "lie");
  ReportAfterRun(line);
}

std::string ResultLine() {
  const FitSummary fit = SummarizeFit();
  char units[120] = "";
  if (TemperatureKnown())
    std::snprintf(units, sizeof units, ", temperature %.6g at scale %.6g", Temperature(), Scale());
  else if (ScaleKnown())
    std::snprintf(units, sizeof units, ", scale %.6g", Scale());
  // The verdict the JSON gives: with the sidecar's equipartition, both tests
  // judged together.
  bool equilibrium = fit.Equilibrium;
  char shares[64] = "";
  if (const std::optional<double> p = SidecarEquipartitionP()) {
    Equipartition e;
    e.P = p;
    equilibrium = WithEquipartition(ToDouble(fit.KsP), e) >= 0.01;
    std::snprintf(shares, sizeof shares, ", equipartition p = %.3g", *p);
  }
  char line[360];
  std::snprintf(line, sizeof line, "velhist: %ld %s, Vrms %.6g%s; %s (KS p = %.3g%s)", static_cast<long>(SampleCount()),
                SampleCount() == 1 ? "sample" : "samples", Vrms(), units,
                equilibrium ? "in equilibrium" : "not in equilibrium", ToDouble(fit.KsP), shares);
  return line;
}

void ReportAfterRun(const std::string& line) {
  // On a terminal the console's screen and this line share the one screen:
  // everything of the console goes out first, and afterwards its cursor
  // stands below the line, so that what the shell writes next does not land
  // on it. A line wider than the terminal takes more rows.
  Flush();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (ConsoleIsTerminal()) {
    // The terminal wraps the line at its own width, not the text mode's.
    winsize size{};
    const int columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                        : TextColumns() > 0                                          ? TextColumns()
                                                                                     : 80;
    const int rows = line.empty() ? 1 : static_cast<int>((line.size() + columns - 1) / columns);
    GotoXY(1, WhereY() + rows);
  }
}

void ResetSummaryState() {
  JsonPath[0] = '\0';
  JsonPathTooLong = false;
  ShownFileName.clear();
  FileNameShown = false;
}
