// LAMMPS data files from the choices: the header counts, Masses, Atoms in
// one of the styles whose column orders read_data documents (with or
// without the "# style" comment where the column count tells the style, as
// ASE's and MDAnalysis's writers leave it out), image flags or not, and
// Velocities by atom ID in another order. Damage: a header count that
// claims more or fewer atoms or types, a count at a type's limit, a
// Velocities line of an unknown ID, a section cut short.
#pragma once
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/fuzz/shape.h"

namespace fuzzing {

inline std::string ShapeData(Choices& choices, Model& model) {
  const std::size_t types = 1 + choices.Below(4);
  std::vector<std::string> names;
  for (std::size_t t = 1; t <= types; ++t) names.push_back(std::to_string(t));
  MakeFrames(choices, model, 1, 40, names);
  std::vector<Atom>& atoms = model.Frames[0];
  model.Types = true;
  struct Style {
    const char* Name;
    std::size_t Before;  // columns before the type: the ID, maybe a molecule ID
    std::size_t After;   // columns between the type and x y z
    bool Told;           // the column count alone tells it
  };
  static const Style styles[] = {{"atomic", 0, 0, true}, {"charge", 0, 1, false}, {"full", 1, 1, true},
                                 {"molecular", 1, 0, false}, {"bond", 1, 0, false}, {"line", 1, 2, false},
                                 {"tri", 1, 2, false}, {"sphere", 0, 2, false}};
  const Style& style = styles[choices.Below(sizeof styles / sizeof styles[0])];
  const bool comment = !style.Told || !choices.OneIn(2);
  const bool images = choices.OneIn(3);
  std::string file = choices.OneIn(2) ? "LAMMPS data file via write_data, version 2 Aug 2023, timestep = " +
                                            std::to_string(choices.Limit(100)) + ", units = " + FreeText(choices, "lj") + "\n\n"
                                      : FreeText(choices, "generated") + "\n\n";
  std::uint64_t claimedAtoms = atoms.size(), claimedTypes = types;
  if (choices.OneIn(4)) {
    model.Whole = false;
    (choices.OneIn(2) ? claimedAtoms : claimedTypes) = choices.Limit(atoms.size());
  }
  file += std::to_string(claimedAtoms) + " atoms\n" + std::to_string(claimedTypes) + " atom types\n";
  file += "0 10 xlo xhi\n0 10 ylo yhi\n-0.5 0.5 zlo zhi\n\nMasses\n\n";
  for (std::size_t t = 1; t <= types; ++t) file += std::to_string(t) + " " + std::to_string(t) + ".5\n";
  // The atom IDs: 1..N in some order, or any distinct numbers.
  std::vector<std::uint64_t> ids(atoms.size());
  std::iota(ids.begin(), ids.end(), 1);
  if (choices.OneIn(2))
    for (std::size_t a = 0; a < ids.size(); ++a) ids[a] = 1000 * a + 7 + choices.Below(999);
  std::vector<std::size_t> order(atoms.size());
  std::iota(order.begin(), order.end(), 0);
  for (std::size_t a = order.size(); a > 1; --a) std::swap(order[a - 1], order[choices.Below(a)]);
  file += std::string("\nAtoms") + (comment ? std::string(" # ") + style.Name : "") + "\n\n";
  for (const std::size_t a : order) {
    file += std::to_string(ids[a]);
    for (std::size_t c = 0; c < style.Before; ++c) file.append(" ").append(std::to_string(1 + a % 3));
    file.append(" ").append(atoms[a].Type);
    for (std::size_t c = 0; c < style.After; ++c) file += c == 0 && style.After == 1 ? " -0.5" : " 1";
    file += " 1.25 2.5 0";
    if (images) file += " 0 -1 0";
    file += "\n";
  }
  if (!model.Whole && choices.OneIn(2)) atoms.clear();
  file += "\nVelocities\n\n";
  for (std::size_t a = 0; a < atoms.size(); ++a) {
    const std::uint64_t id = !model.Whole && choices.OneIn(8) ? choices.Limit(ids[a]) : ids[a];
    file += std::to_string(id) + " " + Decimal(atoms[a].Vx) + " " + Decimal(atoms[a].Vy) + " " + Decimal(atoms[a].Vz) + "\n";
  }
  return file;
}

}  // namespace fuzzing
