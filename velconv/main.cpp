// velconv: velocities from the files that simulation engines write, into a
// velocity file for velhist. See velconv --help and docs/velconv.1.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/outfile.h"
#include "runtime/runerror.h"
#include "runtime/visible.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "readers/lines.h"
#include "velconv/reader_options.h"
#include "velconv/sidecar.h"
#include "velconv/sink.h"
#include "readers/stages.h"
#include "velconv/species.h"
#include "velconv/standard.h"

namespace {

// The program's contract in one literal, handed to TakeProgramArgument for --help. The options it
// lists are parsed in two places, the loop of main and TakeReaderOption, so a change to either, or
// to an exit code, has to be made here too.
constexpr const char* Usage =
    "Usage: velconv [options] -o OUT.vel INPUT...\n"
    "Reads the velocities of a simulation and writes them as a velocity file for\n"
    "velhist: 8-byte records, two 16.16 fixed-point components each. INPUT may be\n"
    "gzip- or zstd-compressed (gzip as whole members, nothing after them); - is\n"
    "standard input. The output is written whole or not at all; it may not be one\n"
    "of the inputs. Beside it OUT.vel.json records the scale, the inputs and the\n"
    "frames taken, for velhist's results in the engine's units (not for records\n"
    "on standard output).\n"
    "\n"
    "Formats, found from the content unless --format names one (a UTF-8 byte-order\n"
    "mark before the text is passed over):\n"
    "  lammps  a LAMMPS text dump (dump custom) with vx and vy among its columns,\n"
    "          else v_vx and v_vy, else c_ID[1] and c_ID[2] of one compute (or\n"
    "          --columns); type (or element) and mass columns for the species\n"
    "  xyz     extended XYZ with a velocity property vel or velo in Properties,\n"
    "          else ASE's momenta over its masses property or the standard atomic\n"
    "          weights of its species (the comment line read as ASE reads it; at\n"
    "          most 4096 columns)\n"
    "  csv     a table separated by commas, tabs, semicolons or blanks, with a\n"
    "          header naming vx and vy (any case; or --columns); a header in the\n"
    "          comment line before the first row (numpy's savetxt) is taken\n"
    "  npy     a numpy .npy array of shape (N, 2) or (N, 3), float32 or float64\n"
    "  npz     a numpy .npz archive: the array named by --columns=NAME, else the\n"
    "          only one of shape (N, 2) or (N, 3)\n"
    "  gro     a GROMACS .gro file, every frame, velocities in nm/ps\n"
    "  trr     a GROMACS .trr trajectory, single or double precision; frames\n"
    "          without velocities are passed over\n"
    "  gsd     a HOOMD-blue .gsd file: particles/velocity of its frames\n"
    "  lammps-data  a LAMMPS data file (write_data) with a Velocities section\n"
    "Of 3D velocities vx and vy are used. A velocity column named twice is refused.\n"
    "\n"
    "Options:\n"
    "  -o, --output=FILE   the velocity file to write (required); - (or another name\n"
    "                      of standard output) writes the records there, and the\n"
    "                      report then goes to standard error\n"
    "  --format=NAME       lammps, xyz, csv (or tsv), npy, npz, gro, trr, gsd or\n"
    "                      lammps-data\n"
    "  --frame=WHICH       last (the default), first, all (one after the other), or\n"
    "                      a frame number counted from 1; for every INPUT\n"
    "  --columns=A,B       the columns of vx and vy of a table or a LAMMPS dump, by\n"
    "                      name (any case) or number from 1\n"
    "  --columns=NAME      the array of a .npz to read\n"
    "  --scale=S           each component becomes round(v * S * 65536), to nearest\n"
    "                      with ties to even (default 1)\n"
    "  --auto-scale        S is a power of ten at which velhist's axis ends below 1000\n"
    "                      (5 Vrms S) while every component keeps 2^12 quanta per\n"
    "                      standard deviation and fits; where not both, precision wins\n"
    "  --type=T[,T...]     keep only the atoms of these types: a LAMMPS type column\n"
    "                      or data file type, a GSD type name or typeid, an XYZ\n"
    "                      species, a .gro atom name\n"
    "  --mass-weighted     write u = v * sqrt(m / m0), under which every species of\n"
    "                      a gas in equilibrium has the one distribution of mass m0\n"
    "                      (velhist works per unit mass: without this or --type a\n"
    "                      gas of several masses gets a wrong verdict)\n"
    "  --reference-mass=M  m0 for --mass-weighted (default: the lightest mass taken)\n"
    "  --masses=TYPE:M,... the mass of each type, before the file's masses (a mass\n"
    "                      column, a data file's Masses, GSD's particles/mass) and\n"
    "                      the standard atomic weights of element symbols\n"
    "  --clamp             clamp components that do not fit (and infinities) to\n"
    "                      -32768 .. 32768 - 1/65536 and count them, instead of stopping\n"
    "  -h, --help          this text\n"
    "  --version           the program's version\n"
    "\n"
    "Exit codes:\n"
    "  0  written\n"
    "  2  a bad command line; --type or --mass-weighted for an input without\n"
    "     types or masses, or an atom without a mass under --mass-weighted\n"
    "  3  an input cannot be opened or read (also damaged gzip data, or data after a\n"
    "     gzip member that are not another one)\n"
    "  4  a short or malformed line or record, or a header that cannot be used\n"
    "  5  a frame or table without velocity columns; --type that keeps no atom\n"
    "  6  --frame=N beyond the frames of an input\n"
    "  7  a component that does not fit at the scale (without --clamp); a decimal\n"
    "     beyond the doubles (1.8e308) never does\n"
    "  8  a NaN, or an infinity without --clamp\n"
    "  9  the output (or the spool in $TMPDIR) cannot be written, or it is an input;\n"
    "     standard output cannot be written (this text, the report)\n"
    "  129, 130, 143  SIGHUP, SIGINT, SIGTERM (the unfinished output is removed)\n";

// Ends the run while there is still no output to remove: main calls it, and passes it to
// TakeReaderOption and CheckReaderOptions, before StartSink, so a plain exit is enough where later
// stops need Fail.
[[noreturn]] void BadUsage(const std::string& what) {
  // The message goes through %s and is not itself the format, since it can quote an argument with
  // a percent sign in it.
  std::fprintf(stderr, "velconv: %s (try --help)\n", what.c_str());
  std::exit(ExitUsage);
}

std::string Shown(std::string_view argument) { return VisibleText(argument); }

/// How an input is named in messages.
std::string InputShown(const std::string& name) {
  return name == "-" ? "- (standard input)" : VisibleText(name);
}

}  // namespace

// The command line and the files' identities are checked before StartSink opens the output, so a
// run refused there leaves an existing output as it was. The sidecar is attached before ReadInputs
// because BeginFrame reports frames to it, and FinishSink has to come before the reports.
int main(int argc, char** argv) {
  // SIGINT, SIGTERM and SIGHUP end the run through the stop hooks, which
  // remove the output's temporary file.
  ReserveStandardFiles();
  InitRunTime();
  SinkSettings settings;
  ReaderOptions readerOptions;
  std::vector<std::string> inputs;
  // The choice as typed, for the sidecar and the report; settings.Frames holds the parsed form.
  // The two must agree, so this starts at the default that the usage text names.
  std::string frames = "last";
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::string_view value;
    // Asked first, and with optionsEnd carried from one argument to the next, so that a name after
    // -- can be an input even if it looks like one of the options below.
    if (TakeProgramArgument(argument, "velconv", VELHIST_VERSION, Usage, optionsEnd, inputs)) {
      // an input, "--", or the help or version, which end the program
    } else if (argument == "-o") {
      // The next argument is taken whatever it looks like, and ++i steps over it: in "-o a.vel
      // b.xyz" i goes from 1 to 2 here and the loop goes on at 3 with b.xyz.
      if (i + 1 >= argc) BadUsage("missing value in -o");
      settings.OutputPath = argv[++i];
    } else if (ValueOf(argument, "--output", value)) {
      // An empty value, as in "--output=", is not caught here but by the check for an empty path
      // after the loop. Where the option is repeated, the last one holds.
      settings.OutputPath = std::string(value);
    } else if (TakeReaderOption(argument, readerOptions, settings, BadUsage)) {
      // one of the readers' options, taken
    } else if (ValueOf(argument, "--frame", value)) {
      // ParseFrameChoice refuses an empty value, 0 and anything but digits or the three words: "7"
      // is frame 7, while "0" and "-1" end the run here.
      if (!ParseFrameChoice(value, settings.Frames)) BadUsage("bad value in " + Shown(argument));
      frames = std::string(value);
    } else if (argument == "--auto-scale") {
      settings.AutoScale = true;
    } else if (argument == "--output" || argument == "--frame") {
      // The long names without "=" take no value from the next argument, unlike -o, and get a
      // message of their own instead of being called unknown.
      BadUsage("missing value in " + Shown(argument));
    } else {
      BadUsage("unknown option " + Shown(argument));
    }
  }
  // The checks on what is missing or contradictory wait until the loop is over, because options
  // and inputs may come in any order.
  if (settings.OutputPath.empty()) BadUsage("no output file (-o OUT.vel)");
  if (inputs.empty()) BadUsage("no input file");
  if (readerOptions.HaveScale && settings.AutoScale) BadUsage("--scale and --auto-scale together");
  CheckReaderOptions(readerOptions, BadUsage);

  // Standard output is the output by any of its names (-, /dev/stdout, the
  // file it is redirected to): the records are written through it, never
  // opened anew over it, and the report goes to standard error.
  struct stat output;
  // False for an output that does not exist yet. The struct is read below only behind this flag,
  // so a new file is compared neither with standard output nor with the inputs.
  const bool outputThere = FileOf(settings.OutputPath, STDOUT_FILENO, output);
  struct stat standardOutput;
  // Device and inode together identify a file, so "velconv -o out.vel in.xyz > out.vel" counts as
  // standard output although the path is not a dash. The order of the tests matters: each struct
  // is looked at only after the call that fills it has succeeded.
  settings.ToStandardOutput =
      settings.OutputPath == "-" ||
      (outputThere && !StandardWasClosed(STDOUT_FILENO) && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
       output.st_dev == standardOutput.st_dev && output.st_ino == standardOutput.st_ino);
  // Set before the failures below, which quote it, and before StartSink, which takes its own copy
  // of the settings.
  settings.OutputShown = settings.OutputPath == "-" ? "standard output" : VisibleText(settings.OutputPath);
  // Only the path "-" gets this far with standard output closed, since the comparison by identity
  // already requires it to be open. No write has failed yet, so errno says nothing and EBADF is
  // named outright.
  if (settings.ToStandardOutput && StandardWasClosed(STDOUT_FILENO))
    Fail(ExitCannotWrite, "cannot write standard output: " + std::string(std::strerror(EBADF)));
  if (settings.ToStandardOutput && isatty(STDOUT_FILENO) == 1)
    Fail(ExitCannotWrite, "cannot write " + settings.OutputShown +
                              ": it is a terminal, and the records are binary (redirect it to a file or a pipe)");

  // The output would replace an input, or be written into it as it is read:
  // refused by the files' identity, whatever the names.
  for (const std::string& name : inputs) {
    struct stat input;
    if (outputThere && FileOf(name, STDIN_FILENO, input) && SameFile(input, output))
      Fail(ExitCannotWrite, "cannot write " + settings.OutputShown + ": it is the input " + InputShown(name));
  }
  for (const std::string& name : inputs) {
    struct stat info;
    // Only regular files have a size known in advance; a pipe adds nothing to the total that
    // progress is measured against. The size is that of the file as stored, so a compressed input
    // counts its compressed bytes.
    if (FileOf(name, STDIN_FILENO, info) && S_ISREG(info.st_mode))
      settings.TotalInputBytes += static_cast<std::uint64_t>(info.st_size);
  }
  // The settings are copied here, so a later change to them has no effect. From here on an output
  // may be open, and a stop has to go through Fail, which discards the unfinished file.
  StartSink(settings);
  // Records on standard output have no name to put a sidecar beside.
  if (!settings.ToStandardOutput) AttachSidecar(settings.OutputPath, settings.OutputShown, frames, VELHIST_VERSION);
  ReadInputs(inputs, readerOptions.Read);
  {
    // The inner block ends the timer's life before ReportStages runs, so that the finishing stage
    // is complete when the stages are reported.
    StageTimer finish(Stage::Finish);
    // Writes what still waits in the spool or the buffer and completes the output file. It ends
    // the program itself if that fails, so the lines below run only after the output is written.
    FinishSink();
  }
  // ReportStream gives standard error when the records went to standard output, which keeps the
  // report's text out of the binary records.
  ReportInputs(ReportStream(), frames);
  // Comes after the last line of the report, so that a failure to write that text can still become
  // the exit code.
  FinishStandardOutput();
  ReportStages();
  return 0;
}
