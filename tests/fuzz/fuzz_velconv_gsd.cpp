// velconv's GSD reader over any bytes, the seeds (corpus/velconv_gsd)
// written by python3-gsd as HOOMD-blue writes them. The mutator knows the
// layout: the header's index and name-list places and sizes and its version,
// and each index entry's frame, N, place, M, name id and type, so that its
// changes are the damage a length, a count or a frame number can do. An input
// whose first byte is 0xf5 is the choices of shape_gsd.h instead.
#include "tests/fuzz/shape_gsd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::Gsd, fuzzing::ShapeGsd);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  std::vector<fuzzing::Field> fields;
  if (size >= 256 && !fuzzing::IsStructured(data, size)) {
    for (const std::size_t place : {8, 16, 24, 32}) fields.push_back({place, 8});
    fields.push_back({44, 4});
    const std::uint64_t index = fuzzing::Little(data + 8, 8), entries = fuzzing::Little(data + 16, 8);
    for (std::uint64_t e = 0; e < entries && e < 4096 && index <= size && (e + 1) * 32 <= size - index; ++e) {
      const std::size_t at = static_cast<std::size_t>(index + e * 32);
      for (const auto& [offset, width] : {std::pair{0, 8}, {8, 8}, {16, 8}, {24, 4}, {28, 2}, {30, 1}})
        fields.push_back({at + static_cast<std::size_t>(offset), width});
    }
  }
  return fuzzing::MutateFields(data, size, maxSize, seed, fields);
}
