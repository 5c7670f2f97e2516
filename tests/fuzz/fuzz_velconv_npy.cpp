// velconv's .npy reader over any bytes, the seeds (corpus/velconv_npy) saved
// by numpy: C and Fortran order, float32 and float64, both byte orders. The
// mutator aims at the header's version and length and at the shape's digits.
// An input whose first byte is 0xf5 is the choices of shape_npy.h instead.
#include <cstring>

#include "tests/fuzz/shape_npy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::Npy, fuzzing::ShapeNpy);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  std::vector<fuzzing::Field> fields;
  if (size >= 12 && !fuzzing::IsStructured(data, size) && std::memcmp(data, "\x93NUMPY", 6) == 0) {
    fields.push_back({6, 1});
    fields.push_back({8, data[6] == 1 ? 2 : 4});
    // The digits of the shape as one-byte fields.
    const std::string_view text(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    const std::size_t shape = text.find("'shape'");
    for (std::size_t at = shape; shape != text.npos && at < text.size() && text[at] != ')'; ++at)
      if (text[at] >= '0' && text[at] <= '9') fields.push_back({at, 1});
  }
  return fuzzing::MutateFields(data, size, maxSize, seed, fields);
}
