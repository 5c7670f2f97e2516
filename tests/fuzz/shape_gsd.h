// GSD files from the choices, laid out as the file layer documents them: the
// 256-byte header, the chunks, the index of 32-byte entries sorted by frame,
// the name list. The hoomd schema's chunks per frame: particles/N,
// configuration/step, particles/velocity, particles/typeid, particles/types
// and particles/mass, each written in every frame or in frame 0 only where it
// does not change (as gsd.hoomd does), with N growing or shrinking between
// frames. Damage: a chunk of another type or size (configuration/step of 1
// or 4 bytes), an entry's frame far beyond the others (10^12), its N, M or
// place at a limit, a negative typeid, a types chunk of many empty names,
// the header's index and name list claiming more than the file holds.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/shape.h"

namespace fuzzing {

inline std::string ShapeGsd(Choices& choices, Model& model) {
  static const std::vector<std::string> typeNames = {"P", "Q", "Ar", "B2"};
  const std::size_t kinds = 1 + choices.Below(typeNames.size());
  const std::vector<std::string> names(typeNames.begin(), typeNames.begin() + static_cast<long>(kinds));
  MakeFrames(choices, model, 4, 24, names);
  model.Types = true;
  const std::vector<std::string> chunkNames = {"particles/N", "configuration/step", "particles/velocity",
                                               "particles/typeid", "particles/types", "particles/mass"};
  struct Entry {
    std::uint64_t Frame, N, Place;
    std::uint32_t M;
    std::uint16_t Id;
    std::uint8_t Type;
  };
  std::string file(256, '\0');
  std::vector<Entry> index;
  auto chunk = [&](std::uint64_t frame, std::uint16_t id, std::uint8_t type, std::uint64_t n, std::uint32_t m,
                   const std::string& data) {
    index.push_back({frame, n, file.size(), m, id, type});
    file += data;
  };
  // Which chunks every frame writes: the others are in frame 0 only, and
  // must then be the same in every frame.
  const bool everyTypes = choices.OneIn(2), everyMass = choices.OneIn(2), everyN = !choices.OneIn(4);
  bool sameCount = true;
  for (const auto& frame : model.Frames) sameCount = sameCount && frame.size() == model.Frames[0].size();
  for (std::size_t f = 0; f < model.Frames.size(); ++f) {
    const std::vector<Atom>& atoms = model.Frames[f];
    const std::uint64_t n = atoms.size();
    std::string data;
    if (f == 0 || everyN || !sameCount) {
      PutLittle(data, n, 4);
      chunk(f, 0, 3, 1, 1, data);
    }
    data.clear();
    const int stepBytes = choices.OneIn(8) ? (model.Whole = false, choices.OneIn(2) ? 1 : 4) : 8;
    PutLittle(data, choices.Limit(f * 100), stepBytes);
    chunk(f, 1, stepBytes == 8 ? 4 : stepBytes == 4 ? 3 : 1, 1, 1, data);
    const bool doubles = choices.OneIn(4);
    data.clear();
    for (const Atom& atom : atoms)
      for (const int v : {atom.Vx, atom.Vy, atom.Vz}) {
        if (doubles) {
          double d = v / 16.0;
          std::uint64_t bits;
          std::memcpy(&bits, &d, 8);
          PutLittle(data, bits, 8);
        } else {
          float s = static_cast<float>(v) / 16.0f;
          std::uint32_t bits;
          std::memcpy(&bits, &s, 4);
          PutLittle(data, bits, 4);
        }
      }
    chunk(f, 2, doubles ? 10 : 9, n, 3, data);
    data.clear();
    bool negative = false;
    for (const Atom& atom : atoms) {
      std::uint32_t t = 0;
      while (names[t] != atom.Type) ++t;
      if (choices.OneIn(32)) negative = true, t = 0xffffffff;
      PutLittle(data, t, 4);
    }
    if (negative) model.Whole = false;
    // Frame 0 may leave out its typeid where every atom is of type 0 (a
    // later frame without one would take frame 0's).
    bool allFirst = true;
    for (const Atom& atom : atoms) allFirst = allFirst && atom.Type == names[0];
    const bool signedIds = choices.OneIn(16);
    if (signedIds) model.Whole = false;
    if (!(f == 0 && allFirst && choices.OneIn(2))) chunk(f, 3, signedIds ? 7 : 3, n, 1, data);
    if (f == 0 || everyTypes) {
      data.clear();
      std::uint64_t count = names.size();
      std::uint32_t width = 3;
      if (choices.OneIn(16)) {
        // Many empty names: memory must not follow their number.
        model.Whole = false;
        count = 1000 + choices.Below(20000);
        width = 1;
      }
      for (std::uint64_t t = 0; t < count; ++t) {
        std::string name = t < names.size() && width > 1 ? names[t] : "";
        name.resize(width, '\0');
        data += name;
      }
      chunk(f, 4, 1, count, width, data);
    }
    if (f == 0 || everyMass || !sameCount) {
      data.clear();
      for (std::size_t a = 0; a < atoms.size(); ++a) {
        float mass = 1.5f;
        std::uint32_t bits;
        std::memcpy(&bits, &mass, 4);
        PutLittle(data, bits, 4);
      }
      chunk(f, 5, 9, n, 1, data);
    }
  }
  for (Entry& entry : index) {
    if (!choices.OneIn(24)) continue;
    model.Whole = false;
    switch (choices.Below(4)) {
      case 0: entry.Frame = choices.OneIn(2) ? 1000000000000 : choices.Limit(entry.Frame); break;
      case 1: entry.N = choices.Limit(entry.N); break;
      case 2: entry.M = static_cast<std::uint32_t>(choices.Limit(entry.M)); break;
      default: entry.Place = choices.Limit(entry.Place); break;
    }
  }
  const std::uint64_t indexPlace = file.size();
  for (const Entry& entry : index) {
    PutLittle(file, entry.Frame, 8);
    PutLittle(file, entry.N, 8);
    PutLittle(file, entry.Place, 8);
    PutLittle(file, entry.M, 4);
    PutLittle(file, entry.Id, 2);
    PutLittle(file, entry.Type, 1);
    PutLittle(file, 0, 1);
  }
  // Room for more entries, ended by one at place 0, as gsd leaves it.
  file.append(32 * choices.Below(4), '\0');
  std::uint64_t entries = (file.size() - indexPlace) / 32;
  const std::uint64_t namesPlace = file.size();
  std::string list;
  for (const std::string& name : chunkNames) list += name + '\0';
  list.resize((list.size() / 64 + 1) * 64, '\0');
  file += list;
  std::uint64_t units = list.size() / 64;
  if (choices.OneIn(16)) {
    model.Whole = false;
    (choices.OneIn(2) ? entries : units) = choices.Limit(entries);
  }
  std::string header;
  header.append("\xdf\x65\xdf\x65\xdf\x65\xdf\x65", 8);
  PutLittle(header, indexPlace, 8);
  PutLittle(header, entries, 8);
  PutLittle(header, namesPlace, 8);
  PutLittle(header, units, 8);
  PutLittle(header, 1 << 16 | 4, 4);  // the hoomd schema 1.4
  PutLittle(header, 2 << 16, 4);      // the file layer 2.0
  std::string application = "velconv fuzz";
  application.resize(64, '\0');
  std::string schema = "hoomd";
  schema.resize(64, '\0');
  header += application + schema;
  header.resize(256, '\0');
  file.replace(0, 256, header);
  return file;
}

}  // namespace fuzzing
