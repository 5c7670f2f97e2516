// velconv's reader of LAMMPS data files (header counts, Masses, Atoms in any style, Velocities by ID) over any bytes, the seeds
// (corpus/velconv_data) written by the engines or derived from their files.
// An input whose first byte is 0xf5 is the choices of shape_data.h instead,
// whose whole files must be read as written.
// The lines are parsed on the pool's threads as in a real run.
#include "tests/fuzz/shape_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::LammpsData, fuzzing::ShapeData);
  return 0;
}
