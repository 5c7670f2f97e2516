// velgen's command line and its whole run: parse the options, then either
// run the hard-disk gas and write snapshots of its velocities, or write
// records drawn straight from a sampler. Kept apart from main so that tests
// can run exactly what a command line runs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velgen/gas.h"
#include "velgen/sample.h"

struct VelgenOptions {
  GasSettings gas;
  double collisions = 20.0;  ///< per disk and snapshot: each disk takes part in this many on average
  bool by_time = false;      ///< run for `time` instead of a number of collisions
  double time = 0.0;
  int snapshots = 1;
  bool use_sampler = false;
  Sampler sampler = Sampler::kMaxwell;
  std::uint64_t records = 1'000'000;
  double speed_scale = 10.0;  ///< file units per simulation unit of speed
  std::string output;
  bool help = false;
  bool version = false;  ///< --version: print it and end
};

/// Parses the arguments after the program name; false with a message on error.
bool ParseVelgenOptions(const std::vector<std::string>& args, VelgenOptions& options,
                        std::string& error);

/// The text of --help.
const char* VelgenUsage();

/// Writes the file and reports on `log`; returns the exit code (0, or 1 when
/// the file cannot be written). `progress` enables the terminal bar.
int RunVelgen(const VelgenOptions& options, std::FILE* log, bool progress);
