// velrelax: velhist's verdict on every frame of a simulation's output, the
// frame from which the gas stays in equilibrium and the drift of its
// temperature. See velrelax --help and docs/velrelax.1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "figure/figure.h"
#include "figure/labels.h"
#include "runtime/outfile.h"
#include "runtime/runerror.h"
#include "runtime/visible.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "readers/lines.h"
#include "velconv/reader_options.h"
#include "velconv/species.h"
#include "velconv/sidecar.h"
#include "velconv/sink.h"
#include "velconv/standard.h"
#include "readers/workers.h"
#include "velrelax/frames.h"
#include "velrelax/picture.h"
#include "velrelax/relax.h"
#include "velrelax/units.h"

namespace {

// velhist's BinCount on the mode it detects (VGAHI, 640 pixels wide), for
// the rows to be its verdicts.
constexpr std::int16_t VelhistBins = 639;
// Frames whose statistics may wait or be computed at once, beside the one
// being read, for each thread that computes them: a small frame's
// statistics take longer than its reading, and the threads take turns.
constexpr std::size_t FramesInFlightPerThread = 4;

constexpr const char* Usage =
    "Usage: velrelax [options] INPUT...\n"
    "velhist's verdict on every frame of a simulation: reads the velocities as\n"
    "velconv does (every format, compression, several inputs as successive frames)\n"
    "and writes a CSV table to standard output, one row a frame:\n"
    "  frame,timestep,time,n,temperature,ks_distance,ks_p,chi_square_p,equilibrium\n"
    "each as velhist's --json gives it for that frame converted alone (velconv\n"
    "--frame=N) at the same scale; temperature is kT/m0 = <vx^2 + vy^2>/2 in the\n"
    "engine's units (and temperature_kelvin after them with --units). Then, on\n"
    "standard error, the frame from which the run is in equilibrium: where the\n"
    "temperature series becomes stationary (the start that gives it the most\n"
    "uncorrelated samples), then past every frame whose distribution test or\n"
    "temperature fails beyond chance among the frames after it (Holm's\n"
    "correction at 1 %); \"not relaxed\" when the last frame is one of those.\n"
    "Over the relaxed frames: their uncorrelated samples, the failures against\n"
    "the 1 % expected by chance, the mean temperature with its standard error\n"
    "and its drift (slope and error), both allowing for the correlation of\n"
    "successive frames.\n"
    "\n"
    "Options:\n"
    "  --format=NAME   lammps, xyz, csv (or tsv), npy, npz, gro, trr, gsd or\n"
    "                  lammps-data (found from the content otherwise)\n"
    "  --columns=A,B   the table columns of vx and vy, by name or number from 1\n"
    "  --columns=NAME  the array of a .npz to read\n"
    "  --scale=S       each component becomes round(v * S * 65536), as velconv's\n"
    "                  --scale (default 1)\n"
    "  --clamp         clamp components that do not fit, as velconv's --clamp\n"
    "  --type=T[,T...] only the atoms of these types, as velconv's --type\n"
    "  --mass-weighted v * sqrt(m / m0), m0 from --reference-mass=M (needed here),\n"
    "                  the masses from the file, --masses=TYPE:M,... or the elements\n"
    "  --units=STYLE   the velocities' units, over the dump's own (ITEM: UNITS):\n"
    "                  LAMMPS's lj, real, metal, si, cgs, electron, micro, nano,\n"
    "                  or gromacs (nm/ps), for temperature_kelvin and the\n"
    "                  picture's labels; a unit alone (as nm/ps) names the labels\n"
    "                  only. The mass m0 is --reference-mass with --mass-weighted,\n"
    "                  else --mass=M, else the one mass of the atoms of --type\n"
    "                  (the file's, --masses or the element's; a .gro atom's\n"
    "                  from its name, as AR or OW). A .trr or .gro is in gromacs\n"
    "                  units without --units\n"
    "  --dof=atoms     two degrees of freedom per atom (the default), or\n"
    "  --dof=engine    2(N-1): the centre of mass removed, as LAMMPS's compute temp\n"
    "                  and GROMACS's nrdf (comm-mode linear, no constraints)\n"
    "  --summary=FILE  the summary as CSV, a header and one row\n"
    "  --json=FILE     the rows and the summary as JSON, written whole or not at all\n"
    "  --png=FILE      the relaxation as a picture: the KS distance against the\n"
    "                  timestep with the 1 % critical line, the temperature below;\n"
    "                  FILE.svg and FILE.pdf give it in those formats\n"
    "  --figure-size=WxH  its size, in cm for SVG and PDF (default 8.6x6.45), in\n"
    "                  pixels for PNG (default 1016x762)\n"

    "  --log-ks        the KS distances on a logarithmic axis\n"
    "  -h, --help      this text\n"
    "  --version       the program's version\n"
    "\n"
    "Exit codes: those of velconv (2 a bad command line, 3 an input that cannot be\n"
    "read, 4 a malformed input, 5 no velocity columns, 7 a component that does not\n"
    "fit, 8 a NaN or an infinity, 9 an output that cannot be written; 129, 130,\n"
    "143 for SIGHUP, SIGINT, SIGTERM).\n";

[[noreturn]] void BadUsage(const std::string& what) {
  std::fprintf(stderr, "velrelax: %s (try --help)\n", what.c_str());
  std::exit(ExitUsage);
}

/// m0 for the kelvin: --reference-mass (or the lightest) with
/// --mass-weighted, else --mass, else the one mass of every atom taken so
/// far (known where --type is given); 0 where the atoms' masses are unknown
/// or several.
double KelvinMass(double given) {
  if (MassWeighted()) return ReferenceMass();
  if (given > 0) return given;
  double mass = 0;
  for (const TypeMass& seen : MassesSeen()) {
    if (seen.Least == 0 || seen.Least != seen.Most || (mass != 0 && seen.Least != mass)) return 0;
    mass = seen.Least;
  }
  return mass;
}


}  // namespace

int main(int argc, char** argv) {
  ReserveStandardFiles();
  InitRunTime();
  SinkSettings settings;
  settings.Program = "velrelax";
  settings.Frames = {FrameKind::All, 0};
  ReaderOptions readerOptions;
  std::vector<std::string> inputs;
  std::string jsonPath, pngPath, summaryPath;
  PictureOptions picture;
  KelvinSettings kelvin;
  double givenMass = 0;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::string_view value;
    if (TakeProgramArgument(argument, "velrelax", VELHIST_VERSION, Usage, optionsEnd, inputs)) {
      // an input, "--", or the help or version, which end the program
    } else if (TakeReaderOption(argument, readerOptions, settings, BadUsage)) {
      // one of the readers' options, taken
    } else if (argument == "--auto-scale") {
      // velconv's choice needs every component of a frame before its first
      // record; the rows are velhist's verdicts at one scale given here.
      BadUsage("--auto-scale is velconv's; give the scale with --scale=S");
    } else if (ValueOf(argument, "--json", value)) {
      jsonPath = std::string(value);
    } else if (ValueOf(argument, "--png", value)) {
      pngPath = std::string(value);
    } else if (ValueOf(argument, "--figure-size", value)) {
      if (!ParseFigureSize(value, picture.Width, picture.Height))
        BadUsage("bad value (WxH, as 8.6x6.45 or 1600x1200) in " + VisibleText(argument));
    } else if (ValueOf(argument, "--units", value)) {
      // A unit style gives the kelvin too; a unit alone (nm/ps) only names
      // the picture's axes.
      UnitStyle style;
      if (UnitStyleOf(value, style))
        kelvin.Units = style;
      else if (!figure::UnitsOptionValid(value))
        BadUsage("bad value (a unit style as metal, real, lj, si, or a unit as nm/ps) in " + VisibleText(argument));
      picture.Unit = figure::VelocitySymbol(value);
    } else if (argument == "--log-ks") {
      picture.LogKs = true;
    } else if (ValueOf(argument, "--summary", value)) {
      summaryPath = std::string(value);
    } else if (ValueOf(argument, "--mass", value)) {
      if (!ParseReal(value, givenMass) || !std::isfinite(givenMass) || givenMass <= 0)
        BadUsage("bad value in " + VisibleText(argument));
    } else if (ValueOf(argument, "--dof", value)) {
      if (value == "engine")
        kelvin.Dof = DegreesOfFreedom::Engine;
      else if (value == "atoms")
        kelvin.Dof = DegreesOfFreedom::PerAtom;
      else
        BadUsage("bad value in " + VisibleText(argument));
    } else if (argument == "--json" || argument == "--png" || argument == "--figure-size" || argument == "--units" ||
               argument == "--summary" || argument == "--dof" || argument == "--mass") {
      BadUsage("missing value in " + VisibleText(argument));
    } else {
      BadUsage("unknown option " + VisibleText(argument));
    }
  }
  if (inputs.empty()) BadUsage("no input file");
  CheckReaderOptions(readerOptions, BadUsage);
  // m0 is the lightest mass of the whole input unless it is given, and the
  // frames are judged as they come.
  if (MassWeighted() && !readerOptions.HaveReference)
    BadUsage("--mass-weighted needs --reference-mass=M here: the frames are judged as they are read");
  FigureKind kind;
  if (!pngPath.empty() && !FigureKindOf(pngPath, kind))
    BadUsage("--png=" + VisibleText(pngPath) + ": not a .png, .svg or .pdf name");
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--json", &jsonPath}, {"--png", &pngPath}, {"--summary", &summaryPath}};
  for (std::size_t i = 0; i < std::size(outputs); ++i)
    for (std::size_t j = i + 1; j < std::size(outputs); ++j)
      if (!outputs[i].second->empty() && !outputs[j].second->empty() &&
          SameOutputFile(outputs[i].second->c_str(), outputs[j].second->c_str()))
        BadUsage(std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file");
  for (const std::string& name : inputs) {
    struct stat info;
    if (FileOf(name, STDIN_FILENO, info) && S_ISREG(info.st_mode))
      settings.TotalInputBytes += static_cast<std::uint64_t>(info.st_size);
  }

  // On a terminal the rows wait for the progress bar on standard error to
  // be done with, rather than landing in the middle of its line.
  if (isatty(STDOUT_FILENO) == 1) std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 20);
  // As many threads for the statistics as velconv's readers have for the
  // lines: the cores given to the process.
  const std::size_t threads = WorkerCount();
  FrameCollector collector(VelhistBins, settings.Scale, FramesInFlightPerThread * threads, [](const FrameRow&) {},
                           threads);
  SetRecordConsumer(&collector);
  StartSink(settings);
  ReadInputs(inputs, readerOptions.Read);
  FinishSink();
  collector.Finish();

  // The table once every input is read whole: a run that stops on a fault
  // writes nothing on standard output, rather than a table cut short. Its
  // kelvin are those of the summary, from the masses of the whole run.
  // Without --units, the dump's own (ITEM: UNITS). lj's reduced units have
  // no kelvin: no column for them.
  UnitStyle style;
  if (!kelvin.Units && UnitStyleOf(SidecarUnitStyle(), style)) kelvin.Units = style;
  const bool kelvinColumn = kelvin.Units && kelvin.Units->MassKilograms > 0;
  kelvin.Mass = KelvinMass(givenMass);
  const std::vector<FrameRow>& rows = collector.Rows();
  std::puts(kelvinColumn ? CsvHeaderKelvin : CsvHeader);
  for (const FrameRow& row : rows) std::puts(CsvRow(row, kelvinColumn ? &kelvin : nullptr).c_str());
  FinishStandardOutput();

  const RelaxSummary summary = SummarizeRelaxation(rows);
  if (kelvinColumn && !kelvin.Known())
    std::fprintf(stderr, "velrelax: no temperature in kelvin: the atoms taken have no one known mass "
                         "(give it with --mass=M, or --type=T of one species)\n");
  std::fprintf(stderr, "%s\n", SummaryLine(rows, summary, kelvin).c_str());
  int code = 0;
  std::string why;
  if (!summaryPath.empty() && !WriteTextFile(summaryPath.c_str(), SummaryCsv(rows, summary, kelvin), why)) {
    std::fprintf(stderr, "velrelax: cannot write %s: %s\n", VisibleText(summaryPath).c_str(), why.c_str());
    code = ExitCannotWrite;
  }
  if (!jsonPath.empty() &&
      !WriteTextFile(jsonPath.c_str(), JsonText(rows, summary, settings.Scale, VelhistBins, kelvin), why)) {
    std::fprintf(stderr, "velrelax: cannot write %s: %s\n", VisibleText(jsonPath).c_str(), why.c_str());
    code = ExitCannotWrite;
  }
  if (picture.Unit.empty()) picture.Unit = figure::VelocitySymbol(SidecarUnitStyle());
  if (!pngPath.empty() && !WriteRelaxationPicture(pngPath, rows, summary, picture, why)) {
    std::fprintf(stderr, "velrelax: cannot write %s: %s\n", VisibleText(pngPath).c_str(), why.c_str());
    code = ExitCannotWrite;
  }
  return code;
}
