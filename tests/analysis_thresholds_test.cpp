// The thresholds searched only up to a small frame's fastest record bin
// every record of it as the whole table does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/fastpass.h"
#include "analysis/velocity.h"

namespace {

void PutRecord(std::vector<std::uint8_t>& records, std::int32_t a, std::int32_t b) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &a, 4);
  std::memcpy(bytes + 4, &b, 4);
  records.insert(records.end(), bytes, bytes + 8);
}

struct Gas {
  const char* Name;
  double Sigma;       // of each raw component
  std::size_t Count;  // records
  std::int16_t Bins;
};

TEST(ThresholdsUpTo, EveryRecordInTheBinOfTheWholeTable) {
  // Gases of several spreads and sizes, and each record's neighbours at the
  // edges of the bins: the fastest record itself on a bin's least squares,
  // one below it, and a gas at rest but one record.
  const Gas gases[] = {
      {"2000 atoms, unit spread", 65536, 2000, 639}, {"20 atoms", 65536, 20, 639},
      {"one atom", 65536, 1, 639},                   {"a hot gas", 6.0e8, 3000, 639},
      {"a cold gas", 30, 3000, 639},                 {"few bins", 65536, 2000, 7},
  };
  std::mt19937_64 random(36);
  for (const Gas& gas : gases) {
    for (int round = 0; round < 20; ++round) {
      std::normal_distribution<double> normal(0, gas.Sigma);
      std::vector<std::uint8_t> records;
      for (std::size_t i = 0; i < gas.Count; ++i) {
        const auto clamp = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -2.1e9, 2.1e9)); };
        PutRecord(records, clamp(normal(random)), clamp(normal(random)));
      }
      std::uint64_t most = 0;
      for (std::size_t i = 0; i < gas.Count; ++i) most = std::max(most, SquaredComponents(records.data() + 8 * i));
      const double speedRange = 5.0 * std::sqrt(static_cast<double>(most) * 0x1p-32) / 2.5;
      BinThresholds whole, upTo;
      MakeBinThresholds(gas.Bins, speedRange, whole);
      // The fastest record moved onto the least squares of its bin, then one below it.
      for (const int shift : {0, 1, 2}) {
        std::uint64_t limit = most;
        if (shift > 0) {
          const int k = BinOfSquares(most, whole);
          limit = whole.Least[k] - (shift == 2 ? 1 : 0);
        }
        MakeBinThresholdsUpTo(gas.Bins, speedRange, limit, upTo);
        int exact = 0;
        while (exact < BinSlots && upTo.Least[exact] == whole.Least[exact]) ++exact;
        // The table is exact past the limit's bin, and cut short above it.
        ASSERT_GT(exact, BinOfSquares(limit, whole) + 1) << gas.Name;
        if (BinOfSquares(limit, whole) + 3 < BinSlots) {
          EXPECT_LT(exact, BinSlots) << gas.Name;
        }
        std::uint64_t countsWhole[BinSlots] = {}, countsUpTo[BinSlots] = {};
        std::vector<std::uint8_t> taken;
        for (std::size_t i = 0; i < gas.Count; ++i)
          if (SquaredComponents(records.data() + 8 * i) <= limit)
            taken.insert(taken.end(), records.begin() + 8 * i, records.begin() + 8 * i + 8);
        CountBins(taken.data(), taken.size() / 8, whole, countsWhole);
        CountBins(taken.data(), taken.size() / 8, upTo, countsUpTo);
        for (std::size_t i = 0; i < taken.size() / 8; ++i) {
          const std::uint64_t squares = SquaredComponents(taken.data() + 8 * i);
          ASSERT_EQ(BinOfSquares(squares, upTo), BinOfSquares(squares, whole)) << gas.Name << " " << squares;
        }
        for (int k = 0; k < BinSlots; ++k) ASSERT_EQ(countsUpTo[k], countsWhole[k]) << gas.Name << " bin " << k;
      }
    }
  }
}

}  // namespace
