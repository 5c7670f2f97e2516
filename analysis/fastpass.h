// The passes' arithmetic over whole blocks of records, bit for bit the same as
// the per-record functions of the velocity module, and the drivers that stream
// the open record file through it on every core.
//
// A component is raw / 65536 with raw a signed 32-bit integer, so
// vx * vx + vy * vy is (a * a + b * b) * 2^-32 exactly, and a * a + b * b
// ("the squares", at most 2^63) fits an unsigned 64-bit integer:
// - e = ToFloat48(squares * 2^-33) is formed in integer arithmetic and held
//   exactly as a double;
// - the EnergySum chain stays in file order, sum = ToDouble(e + sum): summed
//   in doubles, where the steps that rounding to 64 bits first could change
//   are found and formed in extended arithmetic; within a binade each step
//   adds a value that depends on the sum only at ties, so such runs are
//   summed four at a time;
// - the bin index is a nondecreasing function of the squares, so it is found
//   by comparing them with the least squares of every bin, which are searched
//   once per pass with the extended arithmetic itself.
// - with AVX2 the kernels take four records at a time (the bins eight, in
//   single precision, the exact squares only next to a bin edge), with
//   AVX-512 eight (the bins sixteen), with the baseline instructions kept for
//   other processors (AllowKernels).
// The drivers read the open record file in chunks on worker threads, one a
// core this process may run on (pread, so the file's own reading position
// stays at its start); a worker also sums its chunk in advance for the
// binade it expects the chain's sum to be in, so that the chain mostly takes
// a chunk in one step. They show the progress exactly as the per-record loops
// do, run a small file (or all of one, where no thread can be started) on the
// calling thread alone, and use a fixed set of static buffers (about 10 MiB)
// whatever the size of the file.
#pragma once
#include <cstddef>
#include <cstdint>

// One record.
/// a * a + b * b of the raw components (bytes 0-3 and 4-7, little-endian).
std::uint64_t SquaredComponents(const std::uint8_t* record);
/// ToFloat48(squares * 2^-33) as a double (exact: 40 significant bits).
double EnergyOfSquares(std::uint64_t squares);

// Blocks of records, 8 bytes each.
/// The energies of the records (energies may be the records themselves);
/// returns a power of two that divides them all (any energy is a multiple of
/// 2^-33), for ChainEnergies.
double BlockEnergies(const std::uint8_t* records, std::size_t count, double* energies);
/// sum <- ToDouble(energies[i] + sum), in order; the new sum. granularity: a
/// power of two that divides every energy.
double ChainEnergies(double sum, const double* energies, std::size_t count,
                     double granularity = 0x1p-33);
/// The instruction sets the kernels may use, each with all before it.
enum class Kernels { Baseline, Avx2, Avx512 };
/// Tests: the kernels and the chain use at most widest, as on a processor
/// without the sets beyond it; Kernels::Avx512 (the load-time state) uses the
/// widest the processor has.
void AllowKernels(Kernels widest);
/// The first pass's energies are summed in advance in blocks of this many.
constexpr std::size_t SumBlockRecordsAtLoad = 2048;
/// Tests, between passes: chunks of records records (1 to 32768, the
/// load-time size), spins microseconds of spin before a waiting thread
/// sleeps (300 at load time, 0 where the threads outnumber the cores),
/// blocks of sumBlockRecords (1 to 32768) for the sums in advance; and,
/// before the first pass on the threads only, workers worker threads (0: from
/// the cores).
void SetPassShapeForTests(std::size_t records, int workers, int spins,
                          std::size_t sumBlockRecords = SumBlockRecordsAtLoad);
/// Tests: called on the chain thread before it reads chunk number chunk
/// again (null: nothing), so that a test can change the file in between.
void SetBeforeReadAgainForTests(void (*hook)(std::uint32_t chunk));
/// Tests: how many chunks the last first pass on the threads added to its
/// sum in one step (summed in advance by a worker).
std::uint32_t ChunksChainedWholeForTests();

/// Bins 0..1024 are counted; slot 1025 holds the samples beyond the table.
constexpr int BinSlots = 1026;
struct BinThresholds {
  /// Least[k]: the least squares whose bin index is k or more (Least[0] = 0,
  /// Least[1026] above any squares); an index never reached is above them all.
  std::uint64_t Least[BinSlots + 1];
  float Scale;  ///< 2^-16 * BinCount / SpeedRange, for a first guess
};
/// Needs binCount > 0 and speedRange > 0.
void MakeBinThresholds(std::int16_t binCount, double speedRange, BinThresholds& table);
/// The same, searched only as far as records of at most mostSquares (their
/// SquaredComponents) need: the bins above the first one beyond them are
/// left unreached. For the few records of a small frame, whose bins are
/// fewer than the search would cost.
void MakeBinThresholdsUpTo(std::int16_t binCount, double speedRange, std::uint64_t mostSquares, BinThresholds& table);
/// The bin index of the velocity module, 1025 for any index beyond the table.
int BinOfSquares(std::uint64_t squares, const BinThresholds& table);
/// counts[BinOfSquares(r)] += 1 for every record r.
void CountBins(const std::uint8_t* records, std::size_t count, const BinThresholds& table,
               std::uint64_t counts[BinSlots]);

// The passes over the open record file, from its first record up to record
// sampleCount. progress(i, sampleCount) is called for every i below
// sampleCount that is a multiple of 500, in order, as the per-record loops do;
// the final display is the caller's. A file that ends early stops with
// run-time error 100 after the displays that come before the missing record.
using ProgressDisplay = void (*)(std::int32_t done, std::int32_t total);
/// EnergySum of the records, starting from 0.0.
double StreamEnergySum(std::int32_t sampleCount, ProgressDisplay progress);
/// counts[k] = samples in bin k; those beyond the table are in counts[1025].
void StreamBinCounts(std::int32_t sampleCount, std::int16_t binCount, double speedRange,
                     std::uint64_t counts[BinSlots], ProgressDisplay progress);
