#include "velrelax/frames.h"

#include <gtest/gtest.h>

#include "velconv/moments.h"

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> FrameRecords(std::mt19937& random, std::size_t count) {
  std::vector<std::uint8_t> records(8 * count);
  for (std::uint8_t& byte : records) byte = static_cast<std::uint8_t>(random());
  return records;
}

struct Shape {
  const char* Name;
  std::size_t Frames, MostRecords, InFlight, Threads;
};

TEST(FrameCollector, RowsInFrameOrderAsComputedAloneHoweverManyThreadsAndFramesInFlight) {
  // Frames of many sizes handed over in pieces: every row is the frame's
  // own, in order, whether the rows are computed on the reader's thread, on
  // one worker, or on more workers than there are cores with many frames in
  // flight (the handoffs of the queue and of the finished rows, many in
  // little time); frames of a million records go through the budget of
  // records one by one. Every other frame has a vz, whose 3D test is the
  // frame's own too. A lost wake-up hangs, and the test's time limit ends it.
  const Shape shapes[] = {
      {"on the reader's thread", 60, 3000, 4, 0},
      {"one worker, one frame in flight", 200, 3000, 1, 1},
      {"more workers than cores", 3000, 400, 64, 16},
      {"two workers, many frames in flight", 2000, 50, 256, 2},
      {"frames beyond the budget of records", 12, 1 << 20, 8, 4},
  };
  for (const Shape& shape : shapes) {
    std::mt19937 random(2026);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::vector<double>> thirds;
    std::normal_distribution<double> normal(0.0, 3000.0);
    for (std::size_t f = 0; f < shape.Frames; ++f) {
      frames.push_back(FrameRecords(random, random() % shape.MostRecords));
      thirds.emplace_back();
      if (f % 2 == 0)
        for (std::size_t i = 0; i < frames.back().size() / 8; ++i) thirds.back().push_back(normal(random));
    }
    FrameMoments spatial;
    spatial.Species.emplace_back();
    spatial.Species[0].Sums.Atoms = 1;
    spatial.Species[0].Sums.ThirdComponent = true;
    std::vector<std::uint64_t> seen;
    FrameCollector collector(
        639, 1.0, shape.InFlight, [&](const FrameRow& row) { seen.push_back(row.Frame); }, shape.Threads);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const std::vector<std::uint8_t>& frame = frames[f];
      for (std::size_t at = 0; at < frame.size() / 8;) {
        const std::size_t piece = std::min<std::size_t>(1 + random() % 700, frame.size() / 8 - at);
        collector.Records(frame.data() + 8 * at, piece);
        at += piece;
      }
      if (f % 2 == 0) {
        collector.ThirdComponents(thirds[f].data(), thirds[f].size());
        collector.Moments(spatial);
      }
      collector.FrameEnd();
    }
    collector.Finish();
    ASSERT_EQ(collector.Rows().size(), frames.size()) << shape.Name;
    ASSERT_EQ(seen.size(), frames.size()) << shape.Name;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      EXPECT_EQ(seen[f], f + 1) << shape.Name;
      FrameRow alone;
      ComputeRow(frames[f].data(), frames[f].size() / 8, 639, 1.0, alone, f % 2 == 0 ? thirds[f].data() : nullptr);
      const FrameRow& row = collector.Rows()[f];
      EXPECT_EQ(row.Fault, alone.Fault) << shape.Name << " " << f;
      EXPECT_EQ(row.Statistics.SampleCount, alone.Statistics.SampleCount) << shape.Name << " " << f;
      EXPECT_EQ(row.Statistics.EnergySum, alone.Statistics.EnergySum) << shape.Name << " " << f;
      EXPECT_EQ(row.Statistics.Fit.KsDistance, alone.Statistics.Fit.KsDistance) << shape.Name << " " << f;
      EXPECT_EQ(row.Statistics.Fit.ChiSquare, alone.Statistics.Fit.ChiSquare) << shape.Name << " " << f;
      EXPECT_EQ(row.Speed3dP, alone.Speed3dP) << shape.Name << " " << f;
      EXPECT_EQ(row.Speed3dP.has_value(), f % 2 == 0 && frames[f].size() / 8 >= 20) << shape.Name << " " << f;
    }
  }
}

TEST(FrameCollector, AnEndWithoutFinishStopsTheWorkersOnceTheyHaveTakenEveryFrame) {
  // The collector goes while frames are still queued (as when a reader's
  // fault unwinds): the workers compute what is queued and end; no hang.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    FrameCollector collector(639, 1.0, 1000, [](const FrameRow&) {}, 8);
    for (int f = 0; f < 40; ++f) {
      const std::vector<std::uint8_t> frame = FrameRecords(random, 100);
      collector.Records(frame.data(), 100);
      collector.FrameEnd();
    }
  }
}

}  // namespace
