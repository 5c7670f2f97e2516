// The per-record kernels of the passes, and the per-record reference
// arithmetic they replace, on one block of records.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/progress.h"
#include "analysis/fastpass.h"
#include "analysis/fastpass_kernels.h"
#include "analysis/velocity.h"
#include "runtime/console.h"
#include "runtime/formatreal.h"

namespace {

constexpr std::size_t Records = 1 << 15;

// A gas of the given spread (in file units), as raw records.
std::vector<std::uint8_t> Gas(double spread) {
  std::vector<std::uint8_t> bytes(Records * 8);
  std::mt19937_64 random(1);
  std::normal_distribution<double> component(0.0, spread * 65536.0);
  for (std::size_t i = 0; i < Records; ++i) {
    const auto a = static_cast<std::int32_t>(component(random));
    const auto b = static_cast<std::int32_t>(component(random));
    std::memcpy(&bytes[8 * i], &a, 4);
    std::memcpy(&bytes[8 * i + 4], &b, 4);
  }
  return bytes;
}

// The second argument: the widest instruction set (0 baseline, 1 AVX2, 2
// AVX-512; one the processor lacks runs as the widest it has).
Kernels KernelsOf(const benchmark::State& state) { return static_cast<Kernels>(state.range(1)); }

void Energies(benchmark::State& state) {
  // A gas of unit spread, one of the sample's (Vrms 10: a component's
  // spread 7, a quarter of the squares beyond 40 bits) and a hot one.
  const auto records = Gas(static_cast<double>(state.range(0)));
  std::vector<double> e(Records);
  AllowKernels(KernelsOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(BlockEnergies(records.data(), Records, e.data()));
  AllowKernels(Kernels::Avx512);
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(Energies)->ArgsProduct({{1, 7, 64}, {2, 1, 0}});

// Spread 1: every exact sum has 64 bits, the doubles stand. Spread 4096 over a
// large sum: every step is checked.
void Chain(benchmark::State& state) {
  const auto records = Gas(state.range(0) ? 4096.0 : 1.0);
  std::vector<double> e(Records);
  const double granularity = BlockEnergies(records.data(), Records, e.data());
  const double start = state.range(0) ? 0x1p50 : 0.0;
  for (auto _ : state) benchmark::DoNotOptimize(ChainEnergies(start, e.data(), Records, granularity));
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(Chain)->Arg(0)->Arg(1);

// The workers' sums of a chunk for a binade in advance, over a chunk of a
// gas's energies (spread 1) for a chain's sum in binade 2^E (the first
// argument): a tie of the u grid about every 2^(E - 19) records (31: about as
// often as in most chunks of bench/run's 200M file, whose sum ends near
// 2^33). The second argument: the kernels, as above.
void SumsForBinade(benchmark::State& state) {
  AllowKernels(KernelsOf(state));
  const std::vector<std::uint8_t> records = Gas(1.0);
  std::vector<double> energies(Records);
  double total, below;
  fastpass::BlockEnergiesSummed(records.data(), Records, energies.data(), total, below);
  bool fits = true;
  for (auto _ : state) {
    fastpass::ChunkSums sums{static_cast<int>(1023 + state.range(0)), {0.0, 0.0}};
    fits = fits && fastpass::SumForBinade(energies.data(), Records, sums, below);
    benchmark::DoNotOptimize(sums);
  }
  if (!fits) state.SkipWithError("the chunk left the binade");
  AllowKernels(Kernels::Avx512);
}
BENCHMARK(SumsForBinade)->ArgsProduct({{21, 24, 27, 31}, {2, 1}});

// The sample's gas and its bins: 639 over 5 Vrms.
void CountBinsOfGas(benchmark::State& state) {
  const auto records = Gas(7.0);
  BinThresholds table;
  MakeBinThresholds(639, 50.0, table);
  std::uint64_t counts[BinSlots] = {};
  AllowKernels(static_cast<Kernels>(state.range(0)));
  for (auto _ : state) {
    CountBins(records.data(), Records, table, counts);
    benchmark::ClobberMemory();
  }
  AllowKernels(Kernels::Avx512);
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(CountBinsOfGas)->Arg(2)->Arg(1)->Arg(0);

void Thresholds(benchmark::State& state) {
  BinThresholds table;
  for (auto _ : state) {
    MakeBinThresholds(639, 5.000370492, table);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Thresholds);

// The reference: one record at a time through the velocity module.
void ReferenceEnergySum(benchmark::State& state) {
  const auto records = Gas(1.0);
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t i = 0; i < Records; ++i) {
      VelocityRecord r;
      std::memcpy(r.Bytes, &records[8 * i], 8);
      sum = AddEnergy(sum, SampleEnergy(r));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(ReferenceEnergySum);

void ReferenceBinIndex(benchmark::State& state) {
  const auto records = Gas(1.0);
  for (auto _ : state) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < Records; ++i) {
      VelocityRecord r;
      std::memcpy(r.Bytes, &records[8 * i], 8);
      total += BinIndex(SampleSpeed(r), 639, 5.0);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * Records);
}
BENCHMARK(ReferenceBinIndex);

void ProgressText(benchmark::State& state) {
  std::int32_t done = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatPercent(done, 50000000));
    done = (done + 500) % 50000000;
  }
}
BENCHMARK(ProgressText);

void ProgressTextByFormatReal(benchmark::State& state) {
  std::int32_t done = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FormatReal(static_cast<Extended>(done) / static_cast<Extended>(50000000) * 100.0L, 0, 2));
    done = (done + 500) % 50000000;
  }
}
BENCHMARK(ProgressTextByFormatReal);

// A whole display as a pass shows it, into a pipe's face (standard output
// on /dev/null meanwhile): the main thread's work for every 500 records.
void ProgressDisplayInAPipe(benchmark::State& state) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  InitConsole();
  TextMode3();
  std::int32_t done = 0;
  for (auto _ : state) {
    ShowProgress(done, 50000000);
    done = (done + 500) % 50000000;
  }
  Flush();
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
}
BENCHMARK(ProgressDisplayInAPipe);

}  // namespace

BENCHMARK_MAIN();
