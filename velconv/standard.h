// Standard input, output and error of velconv: the files they stand for, and
// the last flush of standard output. Those closed at the start are given
// /dev/null (runtime/standard_files.h).
#pragma once
#include <sys/stat.h>

#include <string>

#include "runtime/standard_files.h"

/// The file that name stands for as velconv opens it: "-" is the descriptor
/// standardFd; false when there is none.
bool FileOf(const std::string& name, int standardFd, struct stat& info);
/// One file, not two: a device (a terminal, /dev/null) is never one file
/// between an input and an output, as each open of it has a stream of its own.
bool SameFile(const struct stat& a, const struct stat& b);

/// Flushes standard output; a write that failed there (a full disk, a closed
/// standard output) is a stop with ExitCannotWrite, as for the output file.
void FinishStandardOutput();
