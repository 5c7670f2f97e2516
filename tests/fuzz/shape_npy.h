// .npy arrays from the choices, as numpy's format documentation lays them
// out: the magic, the version (1.0 with a 2-byte header length, 2.0 and 3.0
// with 4 bytes), the header dict ('descr', 'fortran_order', 'shape' in any
// order, padded with blanks to a multiple of 64 and ended by a newline) and
// the data, rows of 2 or 3 reals, float32 or float64 in either byte order, C
// or Fortran order. Damage: a shape that claims more rows than the data
// holds or a number at a type's limit, a header length beyond the file, an
// unknown descr, data cut short.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/shape.h"

namespace fuzzing {

/// One frame's atoms as an .npy array; whole is cleared when it is damaged.
inline std::string NpyArray(Choices& choices, const std::vector<Atom>& atoms, bool& whole, std::size_t columns,
                            bool damage = true) {
  const bool doubles = !choices.OneIn(3), big = choices.OneIn(4), fortran = choices.OneIn(3);
  const std::string descr = std::string(big ? ">" : "<") + (doubles ? "f8" : "f4");
  std::uint64_t rows = atoms.size();
  if (damage && choices.OneIn(8)) whole = false, rows = choices.Limit(rows);
  // Appended piece by piece: g++ 12 warns falsely about "literal" + string.
  std::string shape(1, '(');
  shape.append(std::to_string(rows));
  shape.append(columns == 1 ? "," : ", " + std::to_string(columns));
  shape.push_back(')');
  const std::string items[] = {"'descr': '" + descr + "'", std::string("'fortran_order': ") + (fortran ? "True" : "False"),
                               "'shape': " + shape};
  const std::size_t first = choices.Below(3), second = (first + 1 + choices.Below(2)) % 3;
  std::string dict = "{" + items[first] + ", " + items[second] + ", " + items[3 - first - second] + ", }";
  const int version = choices.OneIn(4) ? 2 : 1;
  const std::size_t fixed = version == 1 ? 10 : 12;
  dict.append(63 - (fixed + dict.size()) % 64, ' ');
  dict += '\n';
  std::string out("\x93NUMPY", 6);
  out.push_back(static_cast<char>(version));
  out.push_back('\0');
  std::uint64_t length = dict.size();
  if (damage && choices.OneIn(16)) whole = false, length = choices.Limit(length);
  for (std::size_t i = 0; i < fixed - 8; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
  out += dict;
  auto put = [&](int sixteenths) {
    unsigned char bytes[8];
    if (doubles) {
      const double d = sixteenths / 16.0;
      std::memcpy(bytes, &d, 8);
    } else {
      const float s = static_cast<float>(sixteenths) / 16.0f;
      std::memcpy(bytes, &s, 4);
    }
    const int width = doubles ? 8 : 4;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(bytes[big ? width - 1 - i : i]));
  };
  auto value = [](const Atom& atom, std::size_t c) { return c == 0 ? atom.Vx : c == 1 ? atom.Vy : atom.Vz; };
  if (fortran)
    for (std::size_t c = 0; c < columns; ++c)
      for (const Atom& atom : atoms) put(value(atom, c));
  else
    for (const Atom& atom : atoms)
      for (std::size_t c = 0; c < columns; ++c) put(value(atom, c));
  if (damage && choices.OneIn(16) && !out.empty()) whole = false, out.resize(out.size() - 1 - choices.Below(out.size()));
  return out;
}

inline std::string ShapeNpy(Choices& choices, Model& model) {
  MakeFrames(choices, model, 1, 40, {});
  return NpyArray(choices, model.Frames[0], model.Whole, 2 + choices.Below(2));
}

}  // namespace fuzzing
