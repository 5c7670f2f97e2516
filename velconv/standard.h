// Standard input, output and error of velconv. A standard descriptor that is
// closed at the start would be the number the next open takes, so that an
// input or the output would pass for it (the report written into the output
// file, say); each closed one is given /dev/null instead, and remembered, so
// that a write meant for a closed standard output still fails.
#pragma once
#include <sys/stat.h>

#include <string>

/// At the start of main, before anything is opened.
void ReserveStandardFiles();
/// True when fd (0, 1 or 2) was closed at the start.
bool StandardWasClosed(int fd);

/// The file that name stands for as velconv opens it: "-" is the descriptor
/// standardFd; false when there is none.
bool FileOf(const std::string& name, int standardFd, struct stat& info);
/// One file, not two: a device (a terminal, /dev/null) is never one file
/// between an input and an output, as each open of it has a stream of its own.
bool SameFile(const struct stat& a, const struct stat& b);

/// Flushes standard output; a write that failed there (a full disk, a closed
/// standard output) is a stop with ExitCannotWrite, as for the output file.
void FinishStandardOutput();
