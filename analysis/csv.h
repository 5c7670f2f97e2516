// The histogram as a CSV file, for a look at the numbers behind the plot: a
// header line "bin,speed,count,expected", then one row per plotted bin 0 to
// BinCount - 1 with the bin's index, its Speed (17 significant digits, enough
// to give back the stored value), its Count as a whole number, and the count
// the theory expects there (ExpectedBinCount, 10 significant digits).
//
// The file appears whole or not at all: it is written to a temporary file in
// the same folder, flushed to disk and then renamed over the path; a path
// that is a FIFO, a device or a symbolic link (/dev/stdout) is written in
// place. A failed write is one line on standard error and the run goes on.
#pragma once
#include <string_view>

/// From --csv=FILE; an empty path writes nothing.
void SetCsvPath(std::string_view path);
/// Writes the CSV to the path set, if any; called once the plot is drawn.
void WriteCsvIfAsked();

/// Needs the statistics of both passes. On failure writes "velhist: cannot
/// write <path>: <reason>" to standard error, leaves no temporary file behind
/// and returns false; an older file at path stays.
bool WriteHistogramCsv(const char* path);

/// Tests: no path set.
void ResetCsvState();
