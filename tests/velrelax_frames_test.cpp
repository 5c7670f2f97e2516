#include "velrelax/frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> FrameRecords(std::mt19937& random, std::size_t count) {
  std::vector<std::uint8_t> records(8 * count);
  for (std::uint8_t& byte : records) byte = static_cast<std::uint8_t>(random());
  return records;
}

TEST(FrameCollector, RowsInFrameOrderAsComputedAloneWithMoreFramesInFlightThanCores) {
  // Frames of many sizes handed over in pieces, more of them computed at once
  // than there are cores: every row is the frame's own, in order.
  std::mt19937 random(2026);
  std::vector<std::vector<std::uint8_t>> frames;
  for (int f = 0; f < 300; ++f) frames.push_back(FrameRecords(random, 1 + random() % 3000));
  std::vector<std::uint64_t> seen;
  FrameCollector collector(639, 1.0, 64, [&](const FrameRow& row) { seen.push_back(row.Frame); });
  for (const std::vector<std::uint8_t>& frame : frames) {
    for (std::size_t at = 0; at < frame.size() / 8;) {
      const std::size_t piece = std::min<std::size_t>(1 + random() % 700, frame.size() / 8 - at);
      collector.Records(frame.data() + 8 * at, piece);
      at += piece;
    }
    collector.FrameEnd();
  }
  collector.Finish();
  ASSERT_EQ(collector.Rows().size(), frames.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    EXPECT_EQ(seen[f], f + 1);
    FrameRow alone;
    ComputeRow(frames[f].data(), frames[f].size() / 8, 639, 1.0, alone);
    const FrameRow& row = collector.Rows()[f];
    EXPECT_EQ(row.Statistics.SampleCount, alone.Statistics.SampleCount) << f;
    EXPECT_EQ(row.Statistics.EnergySum, alone.Statistics.EnergySum) << f;
    EXPECT_EQ(row.Statistics.Fit.KsDistance, alone.Statistics.Fit.KsDistance) << f;
    EXPECT_EQ(row.Statistics.Fit.ChiSquare, alone.Statistics.Fit.ChiSquare) << f;
  }
}

}  // namespace
