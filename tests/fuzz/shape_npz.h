// .npz archives from the choices, laid out as the zip format's documentation
// gives them: members NAME.npy (the velocities and other arrays, before and
// after them), each stored or deflated, its sizes in the local header, in a
// zip64 extra field (as numpy writes them) or in a data descriptor after the
// data (as zipfile writes to a stream: with or without its signature, with
// 4- or 8-byte sizes), then the central directory and its end record.
// Damage: an extra field shorter or longer than it claims, sizes that lie,
// a name length beyond the header, an unknown method, a member cut short.
#pragma once
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/fuzz/shape_npy.h"

namespace fuzzing {

inline std::string Deflated(const std::string& data) {
  z_stream stream{};
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline std::string ShapeNpz(Choices& choices, Model& model) {
  MakeFrames(choices, model, 1, 30, {});
  const std::vector<Atom>& atoms = model.Frames[0];
  struct Member {
    std::string Name, Data;
  };
  std::vector<Member> members;
  const std::size_t before = choices.Below(3), after = choices.Below(3);
  // The other arrays are of shape (N,): no velocities.
  for (std::size_t m = 0; m < before + 1 + after; ++m) {
    if (m == before) {
      members.push_back({"vel.npy", NpyArray(choices, atoms, model.Whole, 2 + choices.Below(2), true)});
    } else {
      bool unused = true;
      members.push_back({"other" + std::to_string(m) + ".npy", NpyArray(choices, atoms, unused, 1, false)});
    }
  }
  std::string file, central;
  std::uint64_t count = 0;
  for (const Member& member : members) {
    const bool deflate = choices.OneIn(2), descriptor = choices.OneIn(3), zip64 = choices.OneIn(3);
    const std::string data = deflate ? Deflated(member.Data) : member.Data;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(member.Data.data()), static_cast<uInt>(member.Data.size())));
    std::uint64_t packed = data.size(), plain = member.Data.size();
    std::uint16_t method = deflate ? 8 : 0;
    std::string extra;
    if (zip64) {
      PutLittle(extra, 1, 2);
      std::uint64_t claimed = 16;
      if (choices.OneIn(8)) model.Whole = false, claimed = choices.Limit(16);
      PutLittle(extra, claimed, 2);
      PutLittle(extra, descriptor ? 0 : plain, 8);
      if (choices.OneIn(12)) model.Whole = false;
      else PutLittle(extra, descriptor ? 0 : packed, 8);
    }
    if (choices.OneIn(16)) model.Whole = false, (choices.OneIn(2) ? packed : plain) = choices.Limit(packed);
    if (choices.OneIn(32)) model.Whole = false, method = static_cast<std::uint16_t>(choices.Limit(method));
    const std::uint64_t place = file.size();
    std::string local;
    PutLittle(local, 0x04034b50, 4);
    PutLittle(local, zip64 ? 45 : 20, 2);
    PutLittle(local, descriptor ? 8 : 0, 2);
    PutLittle(local, method, 2);
    PutLittle(local, 0, 4);  // time and date
    PutLittle(local, descriptor ? 0 : crc, 4);
    PutLittle(local, descriptor ? 0 : zip64 ? 0xffffffff : packed, 4);
    PutLittle(local, descriptor ? 0 : zip64 ? 0xffffffff : plain, 4);
    std::uint64_t nameLength = member.Name.size();
    if (choices.OneIn(32)) model.Whole = false, nameLength = choices.Limit(nameLength);
    PutLittle(local, nameLength, 2);
    PutLittle(local, extra.size(), 2);
    file += local + member.Name + extra + data;
    if (descriptor) {
      if (!choices.OneIn(3)) PutLittle(file, 0x08074b50, 4);
      PutLittle(file, crc, 4);
      PutLittle(file, packed, zip64 ? 8 : 4);
      PutLittle(file, plain, zip64 ? 8 : 4);
    }
    PutLittle(central, 0x02014b50, 4);
    PutLittle(central, zip64 ? 45 : 20, 2);
    PutLittle(central, zip64 ? 45 : 20, 2);
    PutLittle(central, descriptor ? 8 : 0, 2);
    PutLittle(central, method, 2);
    PutLittle(central, 0, 4);
    PutLittle(central, crc, 4);
    PutLittle(central, packed, 4);
    PutLittle(central, plain, 4);
    PutLittle(central, member.Name.size(), 2);
    PutLittle(central, 0, 2);
    PutLittle(central, 0, 2);
    PutLittle(central, 0, 2);
    PutLittle(central, 0, 2);
    PutLittle(central, 0, 4);
    PutLittle(central, place, 4);
    central += member.Name;
    ++count;
  }
  const std::uint64_t centralPlace = file.size();
  file += central;
  PutLittle(file, 0x06054b50, 4);
  PutLittle(file, 0, 4);
  PutLittle(file, count, 2);
  PutLittle(file, count, 2);
  PutLittle(file, central.size(), 4);
  PutLittle(file, centralPlace, 4);
  PutLittle(file, 0, 2);
  if (choices.OneIn(16)) model.Whole = false, file.resize(choices.Below(file.size()));
  return file;
}

}  // namespace fuzzing
