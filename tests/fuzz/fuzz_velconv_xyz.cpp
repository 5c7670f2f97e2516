// velconv's reader of extended XYZ (count line, Properties comment, velocity or momenta columns) over any bytes, the seeds
// (corpus/velconv_xyz) written by the engines or derived from their files.
// An input whose first byte is 0xf5 is the choices of ShapeXyz (shape_text.h)
// instead, whose whole files must be read as written.
// The lines are parsed on the pool's threads as in a real run.
#include "tests/fuzz/shape_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::Xyz, fuzzing::ShapeXyz);
  return 0;
}
