#include "analysis/summary.h"

#include <unistd.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/theory.h"
#include "analysis/velocity.h"
#include "runtime/console.h"
#include "runtime/float48.h"
#include "runtime/outfile.h"

namespace {

constexpr int PathSize = 4096;
char JsonPath[PathSize] = "";
bool JsonPathTooLong = false;
char Reason[200];

void SetReason(int error) { std::snprintf(Reason, sizeof Reason, "%s", std::strerror(error)); }

// The smallest expected count a bin needs to enter the chi-square sum.
constexpr Extended ChiSquareMinimum = 5.0L;
// The Kolmogorov-Smirnov distance that one sample in a hundred exceeds, times sqrt(n).
constexpr Extended KsOnePercent = 1.63L;

std::int32_t CountOf(std::int32_t i) {
  // Every Count is a whole number below 2^31, so the rounding is exact.
  return RoundEven(ToExtended(Histogram()[i].Count));
}

Extended ChiSquareSurvival(Extended chiSquare, std::int32_t dof) {
  // The library's series may overflow or divide by zero on the way to a
  // finite answer; those are not the system's faults.
  FpTrapsOff quiet;
  // Errors come back as values (a NaN, an infinity) rather than exceptions,
  // which nothing here would catch.
  namespace policies = boost::math::policies;
  using NoThrow = policies::policy<policies::domain_error<policies::errno_on_error>,
                                   policies::overflow_error<policies::errno_on_error>,
                                   policies::evaluation_error<policies::errno_on_error>>;
  const boost::math::chi_squared_distribution<double, NoThrow> distribution(static_cast<double>(dof));
  return static_cast<Extended>(boost::math::cdf(boost::math::complement(distribution, ToDouble(chiSquare))));
}

bool WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t length = text.size();
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      SetReason(errno);
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string SummaryText() {
  const FitSummary fit = SummarizeFit();
  nlohmann::ordered_json json;
  json["file"] = std::string(FileName().View());
  json["sample_count"] = SampleCount();
  json["energy_sum"] = EnergySum();
  json["vrms"] = Vrms();
  json["speed_range"] = SpeedRange();
  json["bin_count"] = BinCount();
  json["beyond_plot"] = fit.BeyondPlot;
  json["beyond_table"] = fit.BeyondTable;
  json["ks_distance"] = ToDouble(fit.KsDistance);
  json["ks_critical_1pct"] = ToDouble(fit.KsCritical);
  json["chi_square"] = ToDouble(fit.ChiSquare);
  json["chi_square_dof"] = fit.ChiSquareDof;
  if (fit.ChiSquareDof > 0)
    json["chi_square_p"] = ToDouble(fit.ChiSquareP);
  else
    json["chi_square_p"] = nullptr;
  json["equilibrium"] = fit.Equilibrium;
  // A file name is bytes, not always UTF-8: what is not becomes U+FFFD
  // rather than an exception.
  FpTrapsOff quiet;
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool WriteJsonFile(const char* path) {
  const std::string text = SummaryText();
  const int fd = BeginOutputFile(path);
  if (fd < 0) {
    std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  const bool written = WriteAll(fd, text);
  if (!EndOutputFile(written)) {
    if (written) std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  return true;
}

}  // namespace

FitSummary SummarizeFit() {
  FitSummary fit{};
  const std::int32_t samples = SampleCount();
  const std::int32_t bins = BinCount();
  const Extended n = static_cast<Extended>(samples);
  const Extended vrms = static_cast<Extended>(Vrms());
  const Extended twoVrmsSquared = 2.0L * vrms * vrms;
  const Extended binWidth = static_cast<Extended>(SpeedRange()) / static_cast<Extended>(bins);

  std::int64_t cumulative = 0;
  Extended distance = 0;
  Extended chiSquare = 0;
  std::int32_t chiBins = 0;
  for (std::int32_t i = 0; i < bins; ++i) {
    const std::int32_t count = CountOf(i);
    cumulative += count;
    const Extended v = (static_cast<Extended>(i) + 0.5L) * binWidth;
    const Extended expectedShare = 1.0L - std::exp(-(v * v) / twoVrmsSquared);
    distance = std::fmax(distance, std::fabs(static_cast<Extended>(cumulative) / n - expectedShare));
    const Extended expected = ExpectedBinCount(i);
    if (expected >= ChiSquareMinimum) {
      const Extended off = static_cast<Extended>(count) - expected;
      chiSquare += off * off / expected;
      ++chiBins;
    }
  }
  std::int64_t inTable = cumulative;
  for (std::int32_t i = bins; i < HistogramEntries; ++i) inTable += CountOf(i);

  fit.BeyondPlot = static_cast<std::int32_t>(samples - cumulative);
  fit.BeyondTable = static_cast<std::int32_t>(samples - inTable);
  fit.KsDistance = distance;
  fit.KsCritical = KsOnePercent / std::sqrt(n);
  fit.ChiSquare = chiSquare;
  fit.ChiSquareDof = chiBins - 1;
  fit.ChiSquareP = fit.ChiSquareDof > 0 ? ChiSquareSurvival(chiSquare, fit.ChiSquareDof) : 0.0L;
  fit.Equilibrium = fit.KsDistance < fit.KsCritical;
  return fit;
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
  if (!ok) std::fprintf(stderr, "velhist: cannot write %s: %s\n", path, Reason);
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

void ReportAfterRun(const std::string& line) {
  // On a terminal the console's screen and this line share the one screen:
  // everything of the console goes out first, and afterwards its cursor
  // stands below the line, so that what the shell writes next does not land
  // on it. A line wider than the terminal takes more rows.
  Flush();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (ConsoleIsTerminal()) {
    const int columns = TextColumns() > 0 ? TextColumns() : 80;
    const int rows = line.empty() ? 1 : static_cast<int>((line.size() + columns - 1) / columns);
    GotoXY(1, WhereY() + rows);
  }
}

void ResetSummaryState() {
  JsonPath[0] = '\0';
  JsonPathTooLong = false;
}
