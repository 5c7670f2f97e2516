// The program's own command-line options, the words that begin with "--":
// --help, --version, --display=auto|window|terminal|none, --windowed,
// --png=FILE, --csv=FILE and --json=FILE. The adapter keyword is a parameter, not an
// option; the graphics mode selection reads it.
#pragma once

/// Applies the options to the graphics presenter. --help and --version print
/// on standard output and end the program (exit code 0); an unknown option
/// or a bad value prints one line on standard error and stops with exit
/// code 2. Needs InitCommandLine.
void ApplyOptions(const char* version);
