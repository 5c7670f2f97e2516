// GROMACS .trr frames from the choices, in XDR (big-endian) as the file
// format is documented: the magic 1993, the version string "GMX_trn_file"
// with its two lengths, the ten block sizes (ir, e, box, vir, pres, top, sym,
// x, v, f), the atom count, the step and nre, the time and lambda, then the
// blocks present, in single or double precision. Damage: a block size that
// disagrees with the atoms or the precision, an atom count or a step at a
// type's limit, a string length that lies, a frame cut short.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/shape.h"

namespace fuzzing {

inline void PutBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline void PutReal(std::string& out, double value, bool doubles) {
  if (doubles) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    PutBig(out, bits, 8);
  } else {
    const float single = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &single, 4);
    PutBig(out, bits, 4);
  }
}

inline std::string ShapeTrr(Choices& choices, Model& model) {
  MakeFrames(choices, model, 4, 20, {});
  const bool doubles = choices.OneIn(2);
  const std::uint64_t real = doubles ? 8 : 4;
  std::string file;
  std::uint64_t step = 0;
  for (auto& atoms : model.Frames) {
    // A frame of no atoms has no velocity block to tell it holds velocities.
    if (atoms.empty()) atoms.push_back({1, -2, 3, ""});
    const std::uint64_t n = atoms.size();
    const bool box = !choices.OneIn(4), x = !choices.OneIn(3), f = choices.OneIn(3);
    std::uint64_t sizes[10] = {0, 0, box ? 9 * real : 0, 0, 0, 0, 0, x ? 3 * n * real : 0, 3 * n * real,
                               f ? 3 * n * real : 0};
    std::uint64_t natoms = n, lengths[2] = {13, 12};
    if (choices.OneIn(10)) {
      model.Whole = false;
      switch (choices.Below(3)) {
        case 0: sizes[choices.Below(10)] = choices.Limit(3 * n * real); break;
        case 1: natoms = choices.Limit(n); break;
        default: lengths[choices.Below(2)] = choices.Limit(12); break;
      }
    }
    PutBig(file, 1993, 4);
    PutBig(file, lengths[0], 4);
    PutBig(file, lengths[1], 4);
    file += "GMX_trn_file";
    for (const std::uint64_t size : sizes) PutBig(file, size, 4);
    PutBig(file, natoms, 4);
    PutBig(file, choices.OneIn(8) ? choices.Limit(step) : step, 4);
    step += 10;
    PutBig(file, 0, 4);
    PutReal(file, 0.5, doubles);
    PutReal(file, 0, doubles);
    if (box)
      for (int i = 0; i < 9; ++i) PutReal(file, i % 4 == 0 ? 4.0 : 0.0, doubles);
    if (x)
      for (std::uint64_t a = 0; a < 3 * n; ++a) PutReal(file, 1.25, doubles);
    for (const Atom& atom : atoms)
      for (const int v : {atom.Vx, atom.Vy, atom.Vz}) PutReal(file, v / 16.0, doubles);
    if (f)
      for (std::uint64_t a = 0; a < 3 * n; ++a) PutReal(file, -0.5, doubles);
  }
  if (choices.OneIn(16)) model.Whole = false, file.resize(choices.Below(file.size()));
  return file;
}

}  // namespace fuzzing
