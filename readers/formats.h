// The input formats and how each is recognised. Every reader streams the
// open input (input.h) frame by frame into the reading's sink (frame.h) and
// stops the reading through Stop on the first fault, naming
// the line or record:
//   lammps  text dump ("dump custom"): ITEM: sections, the ATOMS header
//           names the columns; vx and vy in any place, vz where present;
//           type (else element) and mass for the species
//   xyz     extended XYZ: the count line, a comment line whose Properties
//           key describes the columns, a velocity property vel or velo of
//           2 or 3 reals, else ASE's momenta over the masses (a masses
//           property, else the element symbols' standard atomic weights)
//   csv     one table with a header line naming vx and vy (or --columns by
//           name or number), separated by commas or tabs
//   npy     a numpy array of shape (N, 2) or (N, 3), float32 or float64
//   gro, trr, gsd, npz, data: GROMACS, HOOMD-blue, numpy archives and LAMMPS
//           data files
// Each reader is a file of its own (the dump here in formats.cpp, xyz.cpp,
// table.cpp, npy.cpp, gromacs.cpp, gsd.cpp, npz.cpp, lammps_data.cpp). One
// table in formats.cpp lists them (keyword, name, detection, reader, places,
// options): a new format is its reader's file and one row there.
#pragma once
#include <string>
#include <string_view>

#include "readers/reader.h"

using InputFormat = readers::Format;

bool ParseInputFormat(std::string_view text, InputFormat& format);
using readers::FormatName;

/// From the first bytes of the open input: npy by its magic, lammps by
/// "ITEM:", xyz by a first line that is a count alone, csv otherwise.
InputFormat DetectFormat();


/// Reads the whole open input in the format given (not Detect).
void ReadInput(InputFormat format);
// The readers ReadInput chooses from; npy.cpp holds the binary one.
void ReadLammps();
void ReadXyz();
void ReadCsv();
void ReadNpy();

// The formats of the engines' own files, each reader in a file of its own.
void ReadGro();         // gromacs.cpp
void ReadTrr();         // gromacs.cpp
void ReadGsd();         // gsd.cpp
void ReadNpz();         // npz.cpp
void ReadLammpsData();  // lammps_data.cpp
/// Detection from the first bytes of the input.
bool LooksLikeGro(std::string_view head);
bool LooksLikeTrr(std::string_view head);
bool LooksLikeGsd(std::string_view head);
bool LooksLikeNpz(std::string_view head);
bool LooksLikeLammpsData(std::string_view head);
/// For a GROMACS file without velocities that velconv reads (.xtc, .edr,
/// .tpr, .cpt): what it is and what to do; "" for any other file.
std::string OtherGromacsFile(std::string_view head);
/// True for the binary formats, whose places are records, not lines.
using readers::PlacesAreRecords;
