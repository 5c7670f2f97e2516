#include "analysis/fastpass.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "runtime/extended.h"
#include "runtime/float48.h"
#include "runtime/recfile.h"

namespace {

constexpr std::int32_t ProgressEvery = 500;
constexpr std::size_t BlockRecords = RecordBlockRecords;
constexpr std::uint64_t MaxSquares = std::uint64_t{1} << 63;  // both components -32768
constexpr std::uint64_t Unreached = ~std::uint64_t{0};        // above any squares

// ---- The reference arithmetic, for the thresholds and the rare exact cases ----

// The bin index exactly as the velocity module forms it from a record:
// v = ToFloat48(sqrt(vx * vx + vy * vy)), then v * BinCount / SpeedRange,
// 1025 from 1025 on, else rounded to even. vx * vx + vy * vy is squares * 2^-32
// exactly, since squares has at most 64 significant bits.
int ReferenceBin(std::uint64_t squares, std::int16_t binCount, double speedRange) {
  const Extended sum = static_cast<Extended>(squares) * 0x1p-32L;
  const Extended v = ToExtended(ToFloat48(std::sqrt(sum)));
  const Extended ratio = v * static_cast<Extended>(binCount) / static_cast<Extended>(speedRange);
  if (ratio >= static_cast<Extended>(BinSlots - 1)) return BinSlots - 1;
  return RoundEven(ratio);
}

// The bin index never falls as the squares grow (every step rounds to nearest
// and binCount, speedRange are positive), so the least squares of bin k or
// more is found by search. below is known to give a bin under k (or is 0),
// guess is near the answer.
std::uint64_t LeastSquaresOfBin(int k, std::uint64_t below, std::uint64_t guess,
                                std::int16_t binCount, double speedRange) {
  auto reaches = [&](std::uint64_t s) { return ReferenceBin(s, binCount, speedRange) >= k; };
  if (reaches(below)) return below;
  if (below == MaxSquares) return Unreached;
  std::uint64_t no = below, yes;
  guess = std::clamp(guess, below + 1, MaxSquares);
  std::uint64_t step = 1 + (guess >> 38);  // a few times the spread of the Float48 rounding
  if (reaches(guess)) {
    yes = guess;
    while (yes - no > step) {
      const std::uint64_t s = yes - step;
      if (!reaches(s)) {
        no = s;
        break;
      }
      yes = s;
      step *= 2;
    }
  } else {
    no = guess;
    for (;;) {
      if (MaxSquares - no <= step) {
        if (!reaches(MaxSquares)) return Unreached;
        yes = MaxSquares;
        break;
      }
      const std::uint64_t s = no + step;
      if (reaches(s)) {
        yes = s;
        break;
      }
      no = s;
      step *= 2;
    }
  }
  while (yes - no > 1) {
    const std::uint64_t s = no + (yes - no) / 2;
    (reaches(s) ? yes : no) = s;
  }
  return yes;
}

// The rare step of the energy chain where rounding the exact sum to 64 bits
// can land on a half-way point of the double grid: formed as the velocity
// module forms every step.
[[gnu::noinline, gnu::cold]] double ExactEnergyStep(double sum, double e) {
  return ToDouble(static_cast<Extended>(e) + static_cast<Extended>(sum));
}

// ---- Worker threads ----

constexpr int MaxWorkers = 32;
// Spins before a waiting thread sleeps: the blocks of a pass come a few
// hundred microseconds apart, the gap between the passes is far longer.
constexpr int SpinsBeforeSleep = 1 << 16;

struct alignas(64) WorkerCounts {
  std::uint64_t Counts[BinSlots];
};
WorkerCounts workerCounts[MaxWorkers];
// Two blocks of energies: the chain sums one while the next is formed.
alignas(64) double energyRing[2][BlockRecords];
BinThresholds passThresholds;

int workerCount = 0;
std::atomic<std::uint32_t> jobGeneration{0};
std::atomic<std::uint32_t> jobsLeft{0};
void (*jobBody)(int part);
const std::uint8_t* jobRecords;
std::size_t jobCount;
double* jobEnergies;

std::atomic<std::uint32_t> chainPosted{0};
std::atomic<std::uint32_t> chainDone{0};
std::size_t chainCounts[2];
double chainSum;

void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t old) {
  for (int spins = 0; word.load(std::memory_order_acquire) == old;) {
    if (++spins < SpinsBeforeSleep) {
      _mm_pause();
    } else {
      word.wait(old, std::memory_order_acquire);
    }
  }
}

void PartRange(int part, std::size_t& begin, std::size_t& end) {
  begin = jobCount * static_cast<std::size_t>(part) / static_cast<std::size_t>(workerCount);
  end = jobCount * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(workerCount);
}

void WorkerMain(int part) {
  std::uint32_t seen = 0;
  for (;;) {
    WaitWhileEqual(jobGeneration, seen);
    seen = jobGeneration.load(std::memory_order_acquire);
    jobBody(part);
    if (jobsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) jobsLeft.notify_all();
  }
}

void ChainMain() {
  std::uint32_t done = 0;
  for (;;) {
    WaitWhileEqual(chainPosted, done);
    const std::uint32_t slot = done % 2;
    chainSum = ChainEnergies(chainSum, energyRing[slot], chainCounts[slot]);
    ++done;
    chainDone.store(done, std::memory_order_release);
    chainDone.notify_all();
  }
}

// The threads live for the rest of the program, asleep between the passes.
void StartWorkers() {
  if (workerCount > 0) return;
  // The main thread reads and shows the progress, one more thread sums.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  workerCount = std::clamp(cores - 2, 1, MaxWorkers);
  // Every static buffer touched now, so that the memory in use is the same
  // for a small file and a large one.
  std::memset(energyRing, 0, sizeof energyRing);
  std::memset(workerCounts, 0, sizeof workerCounts);
  for (int part = 0; part < workerCount; ++part) std::thread(WorkerMain, part).detach();
  std::thread(ChainMain).detach();
}

void StartJob(void (*body)(int part), const std::uint8_t* records, std::size_t count) {
  jobBody = body;
  jobRecords = records;
  jobCount = count;
  jobsLeft.store(static_cast<std::uint32_t>(workerCount), std::memory_order_relaxed);
  jobGeneration.fetch_add(1, std::memory_order_release);
  jobGeneration.notify_all();
}

void FinishJob() {
  for (std::uint32_t left; (left = jobsLeft.load(std::memory_order_acquire)) != 0;) {
    _mm_pause();
  }
}

void EnergiesPart(int part) {
  std::size_t begin, end;
  PartRange(part, begin, end);
  BlockEnergies(jobRecords + begin * RecordBytes, end - begin, jobEnergies + begin);
}

void CountsPart(int part) {
  std::size_t begin, end;
  PartRange(part, begin, end);
  CountBins(jobRecords + begin * RecordBytes, end - begin, passThresholds,
            workerCounts[part].Counts);
}

// The displays for the records first + 1 .. last of a block, each shown
// before the record after it is read.
void ShowBlockProgress(std::int32_t first, std::int32_t last, std::int32_t total,
                       ProgressDisplay progress) {
  for (std::int32_t i = (first / ProgressEvery + 1) * ProgressEvery; i <= last && i < total;
       i += ProgressEvery) {
    progress(i, total);
  }
}

// The next block of up to want records. When the file has ended before
// SampleCount, the record read alone stops with run-time error 100, as the
// per-record loop stops.
std::size_t NextBlock(const std::uint8_t*& records, std::size_t want) {
  static std::uint8_t single[RecordBytes];
  const std::size_t got = ReadRecords(records, want);
  if (got > 0) return got;
  ReadRecord(single);
  records = single;
  return 1;
}

}  // namespace

std::uint64_t SquaredComponents(const std::uint8_t* record) {
  std::int32_t a, b;
  std::memcpy(&a, record, 4);
  std::memcpy(&b, record + 4, 4);
  static_assert(std::endian::native == std::endian::little);
  // Each square is at most 2^62, their sum at most 2^63.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(a) * a) +
         static_cast<std::uint64_t>(static_cast<std::int64_t>(b) * b);
}

double EnergyOfSquares(std::uint64_t squares) {
  // Keep the 40 leading bits, halves away from zero: add half of the lowest
  // kept bit and drop the rest. A carry out of the top gives a power of two,
  // which is still within 40 bits.
  const int length = 64 - std::countl_zero(squares | 1);
  const int dropped = length > 40 ? length - 40 : 0;
  const std::uint64_t half = (std::uint64_t{1} << dropped) >> 1;
  const std::uint64_t kept = (squares + half) & ~((std::uint64_t{1} << dropped) - 1);
  // kept may be 2^63, beyond a signed conversion; it is odd only below 2^40.
  const double high = static_cast<double>(static_cast<std::int64_t>(kept >> 1));
  const double low = static_cast<double>(static_cast<std::int64_t>(kept & 1));
  return high * 0x1p-32 + low * 0x1p-33;
}

void BlockEnergies(const std::uint8_t* records, std::size_t count, double* energies) {
  for (std::size_t i = 0; i < count; ++i) {
    energies[i] = EnergyOfSquares(SquaredComponents(records + i * RecordBytes));
  }
}

double ChainEnergies(double sum, const double* energies, std::size_t count) {
  // sum + e in double arithmetic is the exact sum rounded once to 53 bits; the
  // velocity module rounds it to 64 bits first. The two differ only where the
  // 64-bit value is a half-way point of the 53-bit grid, that is where the
  // exact rest of the double sum lies within 2^-12 ulp of half an ulp, or
  // where the double sum is a power of two (the grid is finer below it).
  // Those steps, and a few around them, are formed in extended arithmetic.
  constexpr std::uint64_t ExponentBits = 0x7FF0000000000000;
  constexpr std::uint64_t FractionBits = 0x000FFFFFFFFFFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    const double e = energies[i];
    const double rounded = sum + e;
    // The exact rest (Knuth's two-sum).
    const double eBack = rounded - sum;
    const double sumBack = rounded - eBack;
    const double rest = (sum - sumBack) + (e - eBack);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(rounded);
    // Half an ulp of rounded (rounded >= 2^-33 unless both are 0), less 2^-10 of it.
    const double halfUlp = std::bit_cast<double>((bits & ExponentBits) - (std::uint64_t{53} << 52));
    const bool nearHalf = std::fabs(rest) >= halfUlp * (1.0 - 0x1p-10);
    const bool powerOfTwo = (bits & FractionBits) == 0 && rest != 0.0;
    if (__builtin_expect(nearHalf || powerOfTwo || rounded == 0.0, 0)) {
      sum = ExactEnergyStep(sum, e);
    } else {
      sum = rounded;
    }
  }
  return sum;
}

void MakeBinThresholds(std::int16_t binCount, double speedRange, BinThresholds& table) {
  const Extended binWidth = static_cast<Extended>(speedRange) / static_cast<Extended>(binCount);
  table.Least[0] = 0;
  for (int k = 1; k < BinSlots; ++k) {
    const std::uint64_t below = table.Least[k - 1];
    if (below == Unreached) {
      table.Least[k] = Unreached;
      continue;
    }
    // The squares of the speed (k - 1/2) * binWidth, in units of 2^-32.
    const Extended speed = (static_cast<Extended>(k) - 0.5L) * binWidth * 65536.0L;
    const Extended squares = speed * speed;
    const std::uint64_t guess = squares < static_cast<Extended>(MaxSquares)
                                    ? static_cast<std::uint64_t>(TruncReal(squares))
                                    : MaxSquares;
    table.Least[k] = LeastSquaresOfBin(k, below, guess, binCount, speedRange);
  }
  table.Least[BinSlots] = Unreached;
  // Only a first guess; bounded so that it can never overflow.
  table.Scale = std::min(0x1p-16 * binCount / speedRange, 0x1p900);
}

int BinOfSquares(std::uint64_t squares, const BinThresholds& table) {
  const double root = std::sqrt(static_cast<double>(static_cast<std::int64_t>(squares >> 1)) * 2.0);
  const double guess = std::min(root * table.Scale + 0.5, static_cast<double>(BinSlots - 1));
  int k = static_cast<int>(guess);
  // The guess is off by one at most, next to a bin edge.
  while (squares >= table.Least[k + 1]) ++k;
  while (squares < table.Least[k]) --k;
  return k;
}

void CountBins(const std::uint8_t* records, std::size_t count, const BinThresholds& table,
               std::uint64_t counts[BinSlots]) {
  for (std::size_t i = 0; i < count; ++i) {
    ++counts[BinOfSquares(SquaredComponents(records + i * RecordBytes), table)];
  }
}

double StreamEnergySum(std::int32_t sampleCount, ProgressDisplay progress) {
  StartWorkers();
  std::uint32_t posted = chainPosted.load(std::memory_order_relaxed);
  chainSum = 0.0;
  std::int32_t i = 0;
  while (i < sampleCount) {
    if (i % ProgressEvery == 0) progress(i, sampleCount);
    const std::uint8_t* records;
    const std::size_t got =
        NextBlock(records, std::min(BlockRecords, static_cast<std::size_t>(sampleCount - i)));
    const std::uint32_t slot = posted % 2;
    // The slot is free once the chain has summed the block before the last.
    for (std::uint32_t done; (done = chainDone.load(std::memory_order_acquire)) + 1 < posted;) {
      WaitWhileEqual(chainDone, done);
    }
    jobEnergies = energyRing[slot];
    StartJob(EnergiesPart, records, got);
    const auto next = static_cast<std::int32_t>(i + static_cast<std::int32_t>(got));
    ShowBlockProgress(i, next - 1, sampleCount, progress);
    FinishJob();
    chainCounts[slot] = got;
    chainPosted.store(++posted, std::memory_order_release);
    chainPosted.notify_all();
    i = next;
  }
  for (std::uint32_t done; (done = chainDone.load(std::memory_order_acquire)) != posted;) {
    WaitWhileEqual(chainDone, done);
  }
  return chainSum;
}

void StreamBinCounts(std::int32_t sampleCount, std::int16_t binCount, double speedRange,
                     std::uint64_t counts[BinSlots], ProgressDisplay progress) {
  std::fill(counts, counts + BinSlots, 0);
  if (!(binCount > 0 && speedRange > 0.0)) {
    // No bin width to search: the per-record arithmetic, record by record.
    for (std::int32_t i = 0; i < sampleCount; ++i) {
      if (i % ProgressEvery == 0) progress(i, sampleCount);
      std::uint8_t record[RecordBytes];
      ReadRecord(record);
      const int k = ReferenceBin(SquaredComponents(record), binCount, speedRange);
      if (k >= 0) ++counts[k];
    }
    return;
  }
  StartWorkers();
  MakeBinThresholds(binCount, speedRange, passThresholds);
  for (int part = 0; part < workerCount; ++part) {
    std::fill(workerCounts[part].Counts, workerCounts[part].Counts + BinSlots, 0);
  }
  std::int32_t i = 0;
  while (i < sampleCount) {
    if (i % ProgressEvery == 0) progress(i, sampleCount);
    const std::uint8_t* records;
    const std::size_t got =
        NextBlock(records, std::min(BlockRecords, static_cast<std::size_t>(sampleCount - i)));
    StartJob(CountsPart, records, got);
    const auto next = static_cast<std::int32_t>(i + static_cast<std::int32_t>(got));
    ShowBlockProgress(i, next - 1, sampleCount, progress);
    FinishJob();
    i = next;
  }
  for (int part = 0; part < workerCount; ++part) {
    for (int k = 0; k < BinSlots; ++k) counts[k] += workerCounts[part].Counts[k];
  }
}
