// What the numbers of a velocity file mean, written beside it as OUT.json
// (OUT the velocity file's name, so lj.vel gets lj.vel.json): the scale S
// (each component is round(v * S * 65536)), the engine's unit system and
// velocity unit where its file names them, and where the records came from:
// the inputs, their formats, the frames taken and their timesteps. velhist
// reads it to give its results in the engine's units.
//
//   {"scale": 1000, "file": {"bytes": 8000, "fnv1a64_ends": "5f0c4a..."},
//    "unit_system": "lj", "velocity_unit": "sigma/tau",
//    "source": {"program": "velconv 0.1.0", "frames": "last", "records": 1000,
//               "inputs": [{"name": "lj2d.dump", "format": "lammps",
//                           "frames": 2, "frames_taken": [2], "timesteps_taken": [20000]}],
//               "species": {"types": null, "mass_weighted": true, "reference_mass": 1,
//                           "masses": [{"type": "1", "mass": 1, "from": "the file"}, ...]}}}
//
// "file" names the velocity file it describes (runtime/filemark.h). The file
// appears whole or not at all, just before the velocity file goes in place
// (runtime/outfile.h: the output's companion); when it cannot be written,
// neither goes in. An output that is not a regular file (a FIFO, a device)
// gets none.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "readers/formats.h"

/// The format as --format names it ("lammps", "gro", ...).
using readers::FormatKeyword;

// From the readers and the sink, as the run goes.
/// Each input, when its format is known.
void SidecarInput(const std::string& name, std::string_view format);
/// Forgets the inputs and unit styles seen: for the tests.
void ResetSidecarInputs();
/// A frame of the current input begins.
void SidecarFrame();
/// The timestep of the current frame, as the file gives it (LAMMPS).
void SidecarTimestep(std::string_view text);
/// The time of the next frame, which a LAMMPS dump gives before its
/// timestep (dump_modify time yes).
void SidecarTime(std::string_view text);
/// The unit style the file names (LAMMPS ITEM: UNITS).
void SidecarUnits(std::string_view style);
/// The timestep of the current input's latest frame as the file gives it;
/// empty where it gives none.
std::string SidecarCurrentTimestep();
/// The time of the current input's latest frame as the file gives it (LAMMPS
/// ITEM: TIME); empty where it gives none.
std::string SidecarCurrentTime();

/// The unit style every input named so far (LAMMPS ITEM: UNITS); empty
/// where none did, or they differ.
std::string SidecarUnitStyle();
/// The velocity unit of a LAMMPS unit style ("metal": "Angstrom/picosecond");
/// empty for a style it does not know.
std::string LammpsVelocityUnit(std::string_view style);

/// The report's lines of what the inputs were: for the formats whose
/// readers say nothing of it themselves (LAMMPS dumps, XYZ), the frames
/// taken of each and their timesteps; of several inputs, that their frames
/// follow one another in the order given.
void ReportInputs(std::FILE* report, std::string_view frames);

/// Between StartSink and FinishSink: path + ".json" (shown + ".json" in a
/// failure) goes in with the output. frames: "last", "first", "all" or a
/// number.
void AttachSidecar(const std::string& path, const std::string& shown, std::string_view frames,
                   const char* version);
