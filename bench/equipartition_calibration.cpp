// Whether equipartition's p-values are those of the statistic computed:
// over many gases drawn exactly from the Maxwell law (each component normal
// with variance kT/m, one kT for all), in 2D or 3D, with several species of
// different masses and a common drift, the sums taken as velconv's sink
// takes them (moments.h, 2^-32 quanta) and judged as velconv and velrelax
// judge them (stats/equipartition.h), the p-values of the components' test,
// the species' test and of both together should be uniform. For each, the
// count below 0.01 and 0.05 (with what chance alone gives) and the largest
// gap between their distribution and the uniform (its 1 % point 1.63 / sqrt(gases)).
//
//   equipartition_calibration N GASES [COMPONENTS [SPECIES [SEED]]]   (3, 3, 1)
//
// N atoms a gas, split among SPECIES of masses 1, 4, 9, ... (the i-th species
// takes N (i + 1) / sum); gas g draws from its own seed (SEED, g).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stats/equipartition.h"
#include "velconv/moments.h"
#include "bench/uniformity.h"

namespace {

void Report(const char* name, const std::vector<double>& p) {
  if (p.empty()) return;
  const double gases = static_cast<double>(p.size());
  const auto below = [&](double alpha) { return std::count_if(p.begin(), p.end(), [&](double x) { return x < alpha; }); };
  std::printf("%-13s below 0.01: %5ld (%.0f +- %.0f)  below 0.05: %5ld (%.0f +- %.0f)  distance from uniform %.4f (1 %% point %.4f)\n",
              name, static_cast<long>(below(0.01)), 0.01 * gases, std::sqrt(0.01 * 0.99 * gases),
              static_cast<long>(below(0.05)), 0.05 * gases, std::sqrt(0.05 * 0.95 * gases), DistanceFromUniform(p),
              1.63 / std::sqrt(gases));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: equipartition_calibration N GASES [COMPONENTS [SPECIES [SEED]]]\n");
    return 2;
  }
  const long n = std::atol(argv[1]), gases = std::atol(argv[2]);
  const int components = argc > 3 ? std::atoi(argv[3]) : 3;
  const int species = argc > 4 ? std::atoi(argv[4]) : 3;
  const std::uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1;
  if (n < 2 * species || gases < 1 || (components != 2 && components != 3) || species < 1 || species > 10) {
    std::fprintf(stderr, "equipartition_calibration: N from 2 SPECIES, GASES from 1, COMPONENTS 2 or 3, SPECIES 1 to 10\n");
    return 2;
  }
  std::vector<long> atoms(species);
  long weights = species * (species + 1) / 2, taken = 0;
  for (int s = 0; s < species; ++s) taken += atoms[s] = s + 1 == species ? n - taken : n * (s + 1) / weights;
  std::vector<double> byComponent(gases, NAN), bySpecies(gases, NAN), both(gases, NAN);
  const unsigned threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (long g = t; g < gases; g += threads) {
        std::mt19937_64 random(seed * 0x100000001b3ULL + static_cast<std::uint64_t>(g));
        std::normal_distribution<double> normal(0.0, 1.0);
        FrameMoments frame;
        const double kT = 2.5, drift[3] = {0.3, -0.2, 0.1};  // a flow is removed with each group's mean
        for (int s = 0; s < species; ++s) {
          const double mass = (s + 1.0) * (s + 1.0);
          const double sigma = std::sqrt(kT / mass);
          frame.Species.push_back({std::to_string(s + 1), mass, GroupSums()});
          for (long i = 0; i < atoms[s]; ++i) {
            double v[3] = {0, 0, 0};
            for (int c = 0; c < components; ++c) v[c] = drift[c] + sigma * normal(random);
            AddVelocity(frame.Species.back().Sums, v[0], v[1], v[2]);
          }
        }
        const Equipartition e = JudgeEquipartition(frame.Centred());
        if (e.Components) byComponent[g] = e.Components->P;
        if (e.Species) bySpecies[g] = e.Species->P;
        if (e.P) both[g] = *e.P;
      }
    });
  for (std::thread& w : workers) w.join();
  const auto tested = [](const std::vector<double>& p) {
    std::vector<double> kept;
    for (double x : p)
      if (!std::isnan(x)) kept.push_back(x);
    return kept;
  };
  std::printf("N %ld, %ld gases, %d components, %d species, seed %llu\n", n, gases, components, species,
              static_cast<unsigned long long>(seed));
  Report("components_p", tested(byComponent));
  Report("species_p", tested(bySpecies));
  Report("p", tested(both));
}
