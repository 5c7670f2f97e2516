#include "velgen/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "runtime/visible.h"
#include "velgen/record.h"

namespace {

bool ParseReal(const std::string& text, double& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool ParseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool Bad(std::string& error, const std::string& message) {
  error = message;
  return false;
}

void ReportEnergy(std::FILE* log, long double start, long double end) {
  const long double change = (end - start) / start;
  std::fprintf(log,
               "velgen: kinetic energy %.17Lg at the start, %.17Lg at the end, "
               "relative change %.3Lg%s\n",
               start, end, change,
               std::fabs(change) < 1e-9L ? "" : " (more than 1e-9: not conserved)");
}

void RunGas(const VelgenOptions& options, HardDiskGas& gas, RecordWriter& writer, std::FILE* log,
            bool progress) {
  std::fprintf(log, "velgen: %d disks in a box of side %.6g diameters, packing %g, seed %llu\n",
               gas.Particles(), gas.BoxSize(), options.gas.packing,
               static_cast<unsigned long long>(options.gas.seed));
  const long double start_energy = gas.KineticEnergy();
  // Each collision involves two disks.
  const auto collisions =
      static_cast<std::uint64_t>(std::llround(options.collisions * gas.Particles() / 2.0));
  for (int k = 0; k < options.snapshots && !writer.Failed(); ++k) {
    const ProgressFunction bar = progress ? TerminalProgress("velgen") : ProgressFunction{};
    const double done = static_cast<double>(k);
    const double of = static_cast<double>(options.snapshots);
    ProgressFunction step;
    if (bar) step = [&](double f) { bar((done + f) / of); };
    if (options.by_time)
      gas.RunFor(options.time, step);
    else
      gas.RunCollisions(collisions, step);
    for (int i = 0; i < gas.Particles() && !writer.Failed(); ++i)
      writer.Put(gas.Vx(i) * options.speed_scale, gas.Vy(i) * options.speed_scale);
  }
  EndTerminalProgress();
  std::fprintf(log, "velgen: %llu collisions (%.4g per disk), time %.6g\n",
               static_cast<unsigned long long>(gas.Collisions()),
               2.0 * static_cast<double>(gas.Collisions()) / gas.Particles(), gas.Time());
  ReportEnergy(log, start_energy, gas.KineticEnergy());
}

}  // namespace

const char* VelgenUsage() {
  return "Usage: velgen -o FILE [options]\n"
         "Writes a velocity file of 8-byte records (two signed 16.16 fixed-point\n"
         "components, little-endian), from a hard-disk gas or from a sampler.\n"
         "\n"
         "  -o, --output=FILE      the file to write (required); - is standard output\n"
         "      --seed=S           seed of the random numbers (default 1)\n"
         "      --speed-scale=X    file units per unit of speed (default 10); components\n"
         "                         outside -32768 .. 32768-1/65536 are clamped and counted\n"
         "\n"
         "Gas (the default): N disks of diameter 1 start on a lattice, all with speed 1,\n"
         "zero total momentum; one record per disk and snapshot.\n"
         "      --particles=N      number of disks (default 4000)\n"
         "      --packing=F        area fraction covered by the disks (default 0.2)\n"
         "      --collisions=C     collisions per disk before each snapshot (default 20)\n"
         "      --time=T           or run for time T before each snapshot\n"
         "      --snapshots=K      K snapshots one after another (default 1)\n"
         "\n"
         "Sampler, no simulation (X is the speed scale):\n"
         "      --sample=KIND      maxwell (normal components, deviation X),\n"
         "                         uniform (components in [-X, X)), ring (speed X)\n"
         "      --records=N        number of records (default 1000000)\n"
         "\n"
         "  -h, --help             this text\n"
         "  --version              the program's version\n"
         "\n"
         "Exit codes: 0 written; 1 the file (or standard output) cannot be written;\n"
         "2 a bad command line; 128 + N ended by signal N (130 SIGINT, 143 SIGTERM).\n";
}

bool ParseVelgenOptions(const std::vector<std::string>& args, VelgenOptions& options,
                        std::string& error) {
  bool gas_option = false;
  bool records_given = false;
  bool collisions_given = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    std::string name;
    std::string value;
    bool has_value = false;
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg == "-o") {
      name = "output";
    } else if (arg.rfind("--", 0) == 0) {
      const std::size_t equals = arg.find('=');
      name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        has_value = true;
      }
    } else {
      return Bad(error, "unexpected argument '" + VisibleText(arg) + "'");
    }
    // Every other option takes a value; an unknown one is unknown, wherever it stands.
    static const char* const valued[] = {"output",     "seed", "speed-scale", "particles", "packing",
                                         "collisions", "time", "snapshots",   "sample",    "records"};
    if (std::find(std::begin(valued), std::end(valued), name) == std::end(valued))
      return Bad(error, "unknown option '" + VisibleText(arg) + "'");
    if (!has_value) {
      if (k + 1 >= args.size()) return Bad(error, "option '" + VisibleText(arg) + "' needs a value");
      value = args[++k];
    }

    std::uint64_t count = 0;
    double real = 0.0;
    if (name == "output") {
      if (value.empty()) return Bad(error, "the output file name is empty");
      options.output = value;
    } else if (name == "seed") {
      if (!ParseCount(value, options.gas.seed)) return Bad(error, "bad --seed '" + VisibleText(value) + "'");
    } else if (name == "speed-scale") {
      if (!ParseReal(value, real) || real <= 0.0)
        return Bad(error, "--speed-scale must be a number above 0, not '" + VisibleText(value) + "'");
      options.speed_scale = real;
    } else if (name == "particles") {
      if (!ParseCount(value, count) || count > 10'000'000)
        return Bad(error, "bad --particles '" + VisibleText(value) + "'");
      options.gas.particles = static_cast<int>(count);
      gas_option = true;
    } else if (name == "packing") {
      if (!ParseReal(value, options.gas.packing))
        return Bad(error, "bad --packing '" + VisibleText(value) + "'");
      gas_option = true;
    } else if (name == "collisions") {
      if (!ParseReal(value, real) || real < 0.0 || real > 1e9)
        return Bad(error, "--collisions must be a number from 0 up, not '" + VisibleText(value) + "'");
      options.collisions = real;
      collisions_given = true;
      gas_option = true;
    } else if (name == "time") {
      if (!ParseReal(value, real) || real < 0.0)
        return Bad(error, "--time must be a number from 0 up, not '" + VisibleText(value) + "'");
      options.time = real;
      options.by_time = true;
      gas_option = true;
    } else if (name == "snapshots") {
      if (!ParseCount(value, count) || count < 1 || count > 1'000'000)
        return Bad(error, "--snapshots must be a whole number from 1, not '" + VisibleText(value) + "'");
      options.snapshots = static_cast<int>(count);
      gas_option = true;
    } else if (name == "sample") {
      if (!ParseSampler(value, options.sampler))
        return Bad(error, "--sample must be maxwell, uniform or ring, not '" + VisibleText(value) + "'");
      options.use_sampler = true;
    } else if (name == "records") {
      if (!ParseCount(value, options.records)) return Bad(error, "bad --records '" + VisibleText(value) + "'");
      records_given = true;
    } else {
      return Bad(error, "unknown option '" + VisibleText(arg) + "'");
    }
  }
  if (options.help || options.version) return true;
  if (options.output.empty()) return Bad(error, "no output file: give -o FILE or --output=FILE");
  if (options.by_time && collisions_given)
    return Bad(error, "give either --collisions or --time, not both");
  if (options.use_sampler && gas_option)
    return Bad(error, "--sample writes records directly; the gas options do not apply");
  if (!options.use_sampler && records_given)
    return Bad(error, "--records applies to --sample only; the gas writes one record per disk");
  if (!options.use_sampler) {
    const std::string problem = CheckGasSettings(options.gas);
    if (!problem.empty()) return Bad(error, problem);
  }
  return true;
}

int RunVelgen(const VelgenOptions& options, std::FILE* log, bool progress) {
  // The gas is built before the file is touched: should that fail, nothing
  // of an older file is lost.
  std::unique_ptr<HardDiskGas> gas;
  if (!options.use_sampler) gas = std::make_unique<HardDiskGas>(options.gas);
  RecordWriter writer;
  if (!writer.Open(options.output)) {
    std::fprintf(log, "velgen: cannot create %s\n", writer.Error().c_str());
    return 1;
  }
  if (options.use_sampler) {
    const ProgressFunction bar = progress ? TerminalProgress("velgen") : ProgressFunction{};
    WriteSamples(options.sampler, options.records, options.speed_scale, options.gas.seed, writer,
                 bar);
    EndTerminalProgress();
  } else {
    RunGas(options, *gas, writer, log, progress);
  }
  const std::string shown = options.output == "-" ? "standard output" : VisibleText(options.output);
  if (!writer.Close()) {
    std::fprintf(log, "velgen: %s: %s\n", shown.c_str(), writer.Error().c_str());
    return 1;
  }
  const char* source = options.use_sampler ? SamplerName(options.sampler) : "gas";
  std::fprintf(log, "velgen: wrote %llu records (%s, speed scale %g) to %s; %llu components clamped\n",
               static_cast<unsigned long long>(writer.Records()), source, options.speed_scale,
               shown.c_str(), static_cast<unsigned long long>(writer.ClampedComponents()));
  return 0;
}
