// velconv's reader of tables (a header naming vx and vy, commas, tabs or blanks) over any bytes, the seeds
// (corpus/velconv_table) written by the engines or derived from their files.
// An input whose first byte is 0xf5 is the choices of ShapeTable (shape_text.h)
// instead, whose whole files must be read as written.
// The lines are parsed on the pool's threads as in a real run.
#include "tests/fuzz/shape_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunShaped(data, size, InputFormat::Csv, fuzzing::ShapeTable);
  return 0;
}
