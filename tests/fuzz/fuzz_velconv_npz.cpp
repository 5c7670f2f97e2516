// velconv's .npz reader over any bytes, the seeds (corpus/velconv_npz)
// written by numpy.savez, savez_compressed and zipfile into a stream. The
// mutator knows the zip layout: each local header's flags, method, CRC,
// sizes and name and extra lengths, the extra fields' ids and lengths (zip64
// among them) and the data descriptors, so that it mixes stored and deflated
// members, members with and without sizes, and lengths that lie. An input
// whose first byte is 0xf5 is the choices of shape_npz.h instead.
#include <cstring>

#include "tests/fuzz/shape_npz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::Npz, fuzzing::ShapeNpz);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  std::vector<fuzzing::Field> fields;
  for (std::size_t at = 0; !fuzzing::IsStructured(data, size) && at + 30 <= size && fields.size() < 4096; ++at) {
    if (std::memcmp(data + at, "PK\x03\x04", 4) == 0) {
      for (const auto& [offset, width] : {std::pair{6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}})
        fields.push_back({at + static_cast<std::size_t>(offset), width});
      const std::size_t name = fuzzing::Little(data + at + 26, 2), extra = fuzzing::Little(data + at + 28, 2);
      for (std::size_t e = at + 30 + name; e + 4 <= at + 30 + name + extra && e + 4 <= size;
           e += 4 + fuzzing::Little(data + e + 2, 2)) {
        fields.push_back({e, 2});
        fields.push_back({e + 2, 2});
        for (std::size_t v = e + 4; v + 8 <= e + 4 + fuzzing::Little(data + e + 2, 2) && v + 8 <= size; v += 8)
          fields.push_back({v, 8});
      }
    } else if (std::memcmp(data + at, "PK\x07\x08", 4) == 0) {
      for (const std::size_t offset : {4, 8, 12}) fields.push_back({at + offset, 4});
    }
  }
  return fuzzing::MutateFields(data, size, maxSize, seed, fields);
}
