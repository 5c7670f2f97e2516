#include "analysis/records.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>

#include "analysis/fastpass.h"
#include "analysis/velocity.h"

namespace {

// Energies are formed a block at a time, on the stack.
constexpr std::size_t BlockRecords = 4096;
// Below this many records the thresholds are searched only up to the
// fastest record's bin: the search of every bin would cost more than the
// counting (a frame of 2000 atoms of a gas reaches a third of the bins).
constexpr std::size_t FewRecords = std::size_t{1} << 16;

}  // namespace

RecordsFault StatisticsOfRecords(const std::uint8_t* records, std::size_t count, std::int16_t binCount,
                                 RecordStatistics& statistics, std::int32_t* counts) {
  assert(binCount > 0 && binCount < HistogramEntries);
  statistics = RecordStatistics{};
  if (count == 0) return RecordsFault::NoRecord;
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return RecordsFault::TooMany;
  statistics.SampleCount = static_cast<std::int32_t>(count);

  // The first pass: the EnergySum chain in record order, from 0.0.
  double energies[BlockRecords];
  double sum = 0.0;
  for (std::size_t done = 0; done < count; done += BlockRecords) {
    const std::size_t take = count - done < BlockRecords ? count - done : BlockRecords;
    const double granularity = BlockEnergies(records + 8 * done, take, energies);
    sum = ChainEnergies(sum, energies, take, granularity);
  }
  statistics.EnergySum = sum;
  if (sum == 0.0) return RecordsFault::AtRest;
  statistics.Vrms = VrmsOf(sum, statistics.SampleCount);
  statistics.SpeedRange = SpeedRangeOf(statistics.Vrms);

  // The second pass: the samples beyond the table are in no bin, as
  // CountSample leaves them.
  static thread_local BinThresholds thresholds;
  if (count < FewRecords) {
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < count; ++i) most = std::max(most, SquaredComponents(records + 8 * i));
    MakeBinThresholdsUpTo(binCount, statistics.SpeedRange, most, thresholds);
  } else {
    MakeBinThresholds(binCount, statistics.SpeedRange, thresholds);
  }
  std::uint64_t slots[BinSlots] = {};
  CountBins(records, count, thresholds, slots);
  std::int32_t own[HistogramEntries];
  if (counts == nullptr) counts = own;
  for (int k = 0; k < HistogramEntries; ++k) counts[k] = static_cast<std::int32_t>(slots[k]);
  statistics.Fit = SummarizeCounts(counts, statistics.SampleCount, binCount, statistics.Vrms, statistics.SpeedRange);
  return RecordsFault::None;
}
