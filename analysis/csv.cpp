/*
 * Formats the histogram as CSV text and writes it row by row. SetCsvPath stores a path that
 * WriteCsvIfAsked reads later, so it must be called first. A failing step leaves its cause in
 * Reason and returns false up to WriteHistogramCsv, which alone reports it.
 */
#include "analysis/csv.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/theory.h"
#include "analysis/velocity.h"
#include "runtime/extended.h"
#include "runtime/float48.h"
#include "runtime/outfile.h"
#include "runtime/visible.h"

namespace {

std::string CsvPath;  // whole: the system alone limits a name
// Meaningful only after a step has returned false; success does not clear it.
char Reason[200];
// One row: an index, two reals of at most about 25 characters and a count.
char Line[128];

void SetReason(int error) { std::snprintf(Reason, sizeof Reason, "%s", std::strerror(error)); }

bool WriteAll(int fd, const char* text, std::size_t length) {
  if (WriteWhole(fd, text, length)) return true;
  // Taken at once, before another call can change errno.
  SetReason(errno);
  return false;
}

bool WriteRows(int fd) {
  // 25 counts the header's 24 characters and its newline, without the terminating null; it must
  // change with the text.
  if (!WriteAll(fd, "bin,speed,count,expected\n", 25)) return false;
  const HistogramTable& table = Histogram();
  for (std::int32_t i = 0; i < BinCount(); ++i) {
    // Every Count is a whole number below 2^31, so the rounding is exact.
    const std::int32_t count = RoundEven(ToExtended(table[i].Count));
    const int length = std::snprintf(Line, sizeof Line, "%" PRId32 ",%.17Lg,%" PRId32 ",%.10Lg\n", i,
                                     ToExtended(table[i].Speed), count, ExpectedBinCount(i));
    if (!WriteAll(fd, Line, static_cast<std::size_t>(length))) return false;
  }
  return true;
}

bool WriteCsvFile(const char* path) {
  const int fd = BeginOutputFile(path);
  if (fd < 0) {
    std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  const bool written = WriteRows(fd);
  // Reached after failed rows too, so that each successful begin is ended.
  if (!EndOutputFile(written)) {
    // If the rows failed, Reason already holds that earlier error, which is kept.
    if (written) std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  return true;
}

}  // namespace

void SetCsvPath(std::string_view path) { CsvPath = std::string(path); }

void WriteCsvIfAsked() {
  if (!CsvPath.empty()) WriteHistogramCsv(CsvPath.c_str());
}

bool WriteHistogramCsv(const char* path) {
  const bool ok = WriteCsvFile(path);
  if (!ok) ReportCannotWrite(VisibleText(path).c_str(), Reason);
  return ok;
}

void ResetCsvState() { CsvPath.clear(); }
