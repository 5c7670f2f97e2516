// The readers of the engines' files as a library: Read opens one input (a
// path, or "-" for standard input; gzip and zstd unpacked whatever the
// format), takes its format from Options or from its first bytes, and hands
// every frame to a FrameSink (frame.h). It never exits, aborts or prints: a
// fault comes back as an Error, with the code and the message the programs
// give for it; the FrameSink gets the report lines and warnings.
//
// The formats:
//   lammps  text dump ("dump custom"): ITEM: sections, the ATOMS header
//           names the columns; vx and vy in any place, vz where present;
//           type (else element) and mass for the species
//   xyz     extended XYZ: a velocity property vel or velo of 2 or 3 reals,
//           else ASE's momenta over the masses
//   csv     one table with a header line naming vx and vy (or Columns),
//           separated by commas or tabs
//   npy     a numpy array of shape (N, 2) or (N, 3), float32 or float64
//   npz     a numpy archive (ArrayName, else its velocity array)
//   gro, trr  GROMACS; gsd  HOOMD-blue; lammps-data  a LAMMPS data file
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readers/frame.h"

namespace readers {

enum class Format { Detect, Lammps, Xyz, Csv, Npy, Gro, Trr, Gsd, Npz, LammpsData };
/// "lammps", "xyz", "csv" (or "tsv"), "npy", "gro", "trr", "gsd", "npz",
/// "lammps-data"; false
/// for any other text.
bool ParseFormat(std::string_view keyword, Format& format);
/// The keyword; "" for Detect.
const char* FormatKeyword(Format format);
/// The format's name for people ("LAMMPS dump", ...).
const char* FormatName(Format format);
/// True for the binary formats, whose places are records, not lines.
bool PlacesAreRecords(Format format);

struct Options {
  readers::Format Format = readers::Format::Detect;
  /// A table's (and a dump's) velocity columns, by name or by number from
  /// 1; both empty for vx and vy.
  std::string ColumnX, ColumnY;
  /// The array of a .npz to read; empty for its velocity array.
  std::string ArrayName;
  /// The atom types to keep; empty for all.
  std::vector<std::string> Types;
  /// Masses by type, over those of the file.
  std::vector<std::pair<std::string, double>> Masses;
  /// m0 of the mass weighting; 0 for the lightest mass taken.
  double ReferenceMass = 0;
  bool MassWeighted = false;
  /// The velocities' unit style over the file's own: what FrameSink::Units
  /// gets instead. Empty for the file's.
  std::string Units;
};

/// Why a reading stopped. Code is one of the codes below, the exit code of
/// the programs; Message is what they print after their name and ": ".
struct Error {
  int Code;
  std::string Message;
};
constexpr int ExitUsage = 2;        ///< options that the input cannot serve (no types for --type)
constexpr int ExitCannotRead = 3;   ///< the input cannot be opened or read
constexpr int ExitMalformed = 4;    ///< a short or malformed line, record or header
constexpr int ExitNoVelocity = 5;   ///< a frame without velocity columns
constexpr int ExitNoSuchFrame = 6;  ///< a frame asked for beyond the input's frames
constexpr int ExitDoesNotFit = 7;   ///< a component does not fit at the scale (a consumer's)
constexpr int ExitNotFinite = 8;    ///< a NaN or an infinity (a consumer's)
constexpr int ExitCannotWrite = 9;  ///< a consumer's output cannot be written

/// Reads path (or "-") into sink, every frame; nullopt when the whole input
/// was read, else the first fault, the reader's or one that sink threw.
/// Readings on several threads run at once, each with its own open input.
std::optional<Error> Read(const std::string& path, const Options& options, FrameSink& sink);

}  // namespace readers
