// velconv's GROMACS .trr reader over any bytes, the seeds (corpus/velconv_trr)
// written by gmx mdrun in single and double precision. The mutator knows the
// XDR frame header: the version string's lengths, the ten block sizes, the
// atom count and the step, each big-endian, so that its changes are sizes
// that disagree with the atoms and with the file. An input whose first byte
// is 0xf5 is the choices of shape_trr.h instead.
#include <cstring>

#include "tests/fuzz/shape_trr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::Trr, fuzzing::ShapeTrr);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  std::vector<fuzzing::Field> fields;
  for (std::size_t at = 0; !fuzzing::IsStructured(data, size) && at + 12 <= size && fields.size() < 4096; at += 4) {
    if (std::memcmp(data + at, "\0\0\x07\xc9", 4) != 0) continue;
    fields.push_back({at + 4, 4, true});
    fields.push_back({at + 8, 4, true});
    std::uint64_t text = 0;
    for (int i = 0; i < 4; ++i) text = text << 8 | data[at + 8 + i];
    const std::size_t ints = at + 12 + static_cast<std::size_t>((text + 3) / 4 * 4);
    for (std::size_t i = 0; i < 13 && ints + 4 * i + 4 <= size; ++i) fields.push_back({ints + 4 * i, 4, true});
  }
  return fuzzing::MutateFields(data, size, maxSize, seed, fields);
}
