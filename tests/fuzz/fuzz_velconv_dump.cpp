// velconv's reader of LAMMPS text dumps (ITEM: sections, the ATOMS header naming the columns) over any bytes, the seeds
// (corpus/velconv_dump) written by the engines or derived from their files.
// An input whose first byte is 0xf5 is the choices of ShapeDump (shape_text.h)
// instead, whose whole files must be read as written.
// The lines are parsed on the pool's threads as in a real run.
#include "tests/fuzz/shape_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::Lammps, fuzzing::ShapeDump);
  return 0;
}
