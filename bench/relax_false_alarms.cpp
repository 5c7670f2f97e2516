// How often velrelax's rule calls a run of independent exact Maxwell gases
// anything but "in equilibrium from its first frame": RUNS runs of FRAMES
// frames of ATOMS atoms each, Gaussian components quantised to 16.16 as
// velconv writes them at scale 1. With COMPONENTS (2 or 3) each frame is
// also judged for equipartition, as velrelax judges a frame whose input gives
// its components (a third component drawn beside where 3), one species.
//   <build folder>/bench/relax_false_alarms RUNS FRAMES ATOMS [SEED [COMPONENTS]]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "velconv/moments.h"
#include "velrelax/relax.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: relax_false_alarms RUNS FRAMES ATOMS [SEED [COMPONENTS]]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]), frames = std::atoi(argv[2]), atoms = std::atoi(argv[3]);
  const unsigned long long seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 12345;
  const int components = argc > 5 ? std::atoi(argv[5]) : 0;
  if (runs < 1 || frames < 1 || atoms < 1 || (components != 0 && components != 2 && components != 3)) return 2;
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  int notFirst = 0, notRelaxed = 0, startMoved = 0;
  std::map<std::size_t, int> starts;
  long failing = 0;
  double expected = 0;
  std::vector<std::uint8_t> records(8 * static_cast<std::size_t>(atoms));
  for (int r = 0; r < runs; ++r) {
    std::vector<FrameRow> rows(frames);
    for (int f = 0; f < frames; ++f) {
      FrameMoments moments;
      moments.Species.push_back({"", 0, GroupSums()});
      for (int a = 0; a < atoms; ++a) {
        double drawn[3] = {0, 0, 0};
        for (int c = 0; c < 2; ++c) {
          drawn[c] = normal(random);
          const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(drawn[c] * 65536.0)));
          for (int b = 0; b < 4; ++b) records[8 * a + 4 * c + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        if (components == 3) drawn[2] = normal(random);
        if (components != 0) AddVelocity(moments.Species[0].Sums, drawn[0], drawn[1], drawn[2]);
      }
      rows[f].Frame = f + 1;
      rows[f].Timestep = std::to_string(100 * f);
      ComputeRow(records.data(), atoms, 639, 1.0, rows[f]);
      if (components != 0) rows[f].Shares = JudgeEquipartition(moments.Centred());
    }
    const RelaxSummary s = SummarizeRelaxation(rows);
    if (!s.From) {
      ++notRelaxed;
    } else if (*s.From != 0) {
      ++notFirst;
      ++starts[*s.From];
    }
    if (s.TemperatureFrom && *s.TemperatureFrom != 0) ++startMoved;
    if (s.From) {
      failing += s.Failing;
      expected += s.ExpectedFailing;
    }
  }
  std::printf("%d runs of %d frames of %d atoms: %d not from the first frame, %d not relaxed "
              "(false alarms %.2f %%); the temperature's start moved in %d; failing frames %ld, %.1f expected\n",
              runs, frames, atoms, notFirst, notRelaxed, 100.0 * (notFirst + notRelaxed) / runs, startMoved, failing,
              expected);
  for (const auto& [from, count] : starts) std::printf("  from row %zu: %d\n", from, count);
  return 0;
}
