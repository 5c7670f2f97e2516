// The text formats from the choices: LAMMPS dumps, GROMACS .gro, extended
// XYZ and tables, each laid out as its documentation gives it, with the
// counts, the column orders and the optional sections chosen, and a count
// that claims more or fewer atoms, or a number at a type's limit, as the
// damage.
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/shape.h"

namespace fuzzing {

/// The columns in the order the choices give.
inline std::vector<std::string> Shuffled(Choices& choices, std::vector<std::string> columns) {
  for (std::size_t c = columns.size(); c > 1; --c) std::swap(columns[c - 1], columns[choices.Below(c)]);
  return columns;
}

/// The count a header gives: the atoms, or (damaged) a number near or at a limit.
inline std::string Count(Choices& choices, Model& model, std::size_t atoms) {
  if (!choices.OneIn(12)) return std::to_string(atoms);
  model.Whole = false;
  return std::to_string(choices.Limit(atoms));
}

/// A LAMMPS text dump (the dump command's atom and custom styles): ITEM:
/// TIMESTEP, NUMBER OF ATOMS, BOX BOUNDS (orthogonal or triclinic), ATOMS
/// with its columns named in any order, maybe ITEM: UNITS and ITEM: TIME.
inline std::string ShapeDump(Choices& choices, Model& model) {
  MakeFrames(choices, model, 4, 20, {"1", "2", "3"});
  model.Types = true;
  const std::vector<std::string> columns =
      Shuffled(choices, choices.OneIn(2) ? std::vector<std::string>{"id", "type", "x", "y", "z", "vx", "vy", "vz"}
                                         : std::vector<std::string>{"id", "type", "vx", "vy", "mass", "q"});
  std::string file;
  std::uint64_t step = choices.OneIn(4) ? choices.Limit(0) : 0;
  for (const auto& atoms : model.Frames) {
    if (choices.OneIn(4)) file += "ITEM: UNITS\n" + FreeText(choices, "lj") + "\n";
    if (choices.OneIn(4)) file += "ITEM: TIME\n" + FreeText(choices, Decimal(static_cast<int>(choices.Below(1000)))) + "\n";
    file += "ITEM: TIMESTEP\n" + std::to_string(step) + "\n";
    step += 1 + choices.Below(1000);
    file += "ITEM: NUMBER OF ATOMS\n" + Count(choices, model, atoms.size()) + "\n";
    if (choices.OneIn(3))
      file += "ITEM: BOX BOUNDS xy xz yz pp pp pp\n0 10 0.5\n0 10 0\n-0.5 0.5 0\n";
    else
      file += "ITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n-0.5 0.5\n";
    file += "ITEM: ATOMS";
    for (const std::string& column : columns) file += " " + column;
    file += "\n";
    std::size_t id = 1;
    for (const Atom& atom : atoms) {
      std::string line;
      for (const std::string& column : columns) {
        line += line.empty() ? "" : " ";
        if (column == "id") line += std::to_string(id++);
        else if (column == "type") line += atom.Type;
        else if (column == "vx") line += Decimal(atom.Vx);
        else if (column == "vy") line += Decimal(atom.Vy);
        else if (column == "vz") line += Decimal(atom.Vz);
        else if (column == "mass") line += "1.5";
        else line += "0.25";
      }
      file += line + "\n";
    }
  }
  return file;
}

/// GROMACS .gro frames: a title (maybe "t= ... step= ..."), the atom count,
/// one fixed-column line per atom (%5d%-5s%5s%5d%8.3f%8.3f%8.3f%8.4f%8.4f%8.4f)
/// and the box line.
inline std::string ShapeGro(Choices& choices, Model& model) {
  MakeFrames(choices, model, 3, 20, {"OW", "HW1", "Ar"});
  model.Types = true;
  // %8.4f holds up to 99.9999 below zero: the velocities within it. GROMACS
  // writes no frame of no atoms.
  for (auto& atoms : model.Frames) {
    if (atoms.empty()) atoms.push_back({1, 2, 3, "OW"});
    for (Atom& atom : atoms)
      for (int* v : {&atom.Vx, &atom.Vy, &atom.Vz}) *v = std::clamp(*v, -99 * 16, 99 * 16);
  }
  std::string file;
  std::uint64_t step = 0;
  for (const auto& atoms : model.Frames) {
    if (choices.OneIn(2)) {
      // A step with a control character in it is no step, but it is shown.
      const std::string shown = FreeText(choices, std::to_string(step));
      if (shown != std::to_string(step)) model.Whole = false;
      file += "Generated t= " + Decimal(static_cast<int>(step), true) + " step= " + shown + "\n";
    } else {
      file += FreeText(choices, "Water") + "\n";
    }
    step += choices.OneIn(8) ? choices.Limit(step) : 10;
    file += Count(choices, model, atoms.size()) + "\n";
    int number = 1;
    for (const Atom& atom : atoms) {
      char line[128];
      std::snprintf(line, sizeof line, "%5d%-5s%5s%5d%8.3f%8.3f%8.3f%8.4f%8.4f%8.4f\n", 1 + number / 3, "SOL",
                    atom.Type.c_str(), number % 100000, 1.0, 2.0, 0.5, atom.Vx / 16.0, atom.Vy / 16.0, atom.Vz / 16.0);
      file += line;
      ++number;
    }
    file += "   3.00000   3.00000   3.00000\n";
  }
  return file;
}

/// Extended XYZ frames: the count, the comment line with Properties (species,
/// pos, vel or velo, maybe masses, in any order) and the atom lines.
inline std::string ShapeXyz(Choices& choices, Model& model) {
  MakeFrames(choices, model, 3, 20, {"Ar", "He", "Ne"});
  model.Types = true;
  const std::string velocity = choices.OneIn(2) ? "vel" : "velo";
  const std::vector<std::string> properties =
      Shuffled(choices, choices.OneIn(2) ? std::vector<std::string>{"species", "pos", velocity}
                                         : std::vector<std::string>{"species", "pos", velocity, "masses"});
  std::string file;
  for (const auto& atoms : model.Frames) {
    file += Count(choices, model, atoms.size()) + "\n";
    std::string comment = "Properties=";
    for (std::size_t p = 0; p < properties.size(); ++p) {
      const std::string& name = properties[p];
      comment += (p == 0 ? "" : ":") + name + (name == "species" ? ":S:1" : name == "masses" ? ":R:1" : ":R:3");
    }
    const std::string others[] = {"Lattice=\"10 0 0 0 10 0 0 0 10\"", "pbc=\"T T T\"", "Time=0.5"};
    for (const std::string& other : others)
      if (choices.OneIn(2)) comment = choices.OneIn(2) ? comment + " " + other : other + " " + comment;
    file += comment + "\n";
    for (const Atom& atom : atoms) {
      std::string line;
      for (const std::string& name : properties) {
        line += line.empty() ? "" : " ";
        if (name == "species") line += atom.Type;
        else if (name == "pos") line += "1.5 2.5 0.0";
        else if (name == "masses") line += "39.948";
        else line += Decimal(atom.Vx) + " " + Decimal(atom.Vy) + " " + Decimal(atom.Vz);
      }
      file += line + "\n";
    }
  }
  return file;
}

/// A table: a header naming vx and vy among other columns (maybe after "# ",
/// as numpy.savetxt writes it), then rows, the columns split by commas,
/// semicolons, tabs or blanks.
inline std::string ShapeTable(Choices& choices, Model& model) {
  MakeFrames(choices, model, 1, 40, {"1", "2", "3"});
  model.Types = true;
  const std::vector<std::string> columns =
      Shuffled(choices, choices.OneIn(2) ? std::vector<std::string>{"vx", "vy", "type"}
                                         : std::vector<std::string>{"id", "type", "x", "y", "vx", "vy", "vz"});
  static const char* const separators[] = {",", ";", "\t", " "};
  const std::string separator = separators[choices.Below(4)];
  std::string file = separator == " " && choices.OneIn(2) ? "# " : "";
  // A header in a comment is told from a comment by the rows after it.
  if (!file.empty() && model.Frames[0].empty()) model.Frames[0].push_back({1, 2, 3, "1"});
  for (std::size_t c = 0; c < columns.size(); ++c) file += (c == 0 ? "" : separator) + columns[c];
  file += "\n";
  std::size_t id = 1;
  for (const Atom& atom : model.Frames[0]) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string& column = columns[c];
      file += c == 0 ? "" : separator;
      if (column == "vx") file += Decimal(atom.Vx);
      else if (column == "vy") file += Decimal(atom.Vy);
      else if (column == "vz") file += Decimal(atom.Vz);
      else if (column == "type") file += atom.Type;
      else if (column == "id") file += std::to_string(id++);
      else file += "0.5";
    }
    file += "\n";
  }
  return file;
}

}  // namespace fuzzing
