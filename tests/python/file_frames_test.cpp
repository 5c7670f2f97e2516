// FileFrames over dumps written here: every frame in order, a taker that
// leaves early at any point, readings at once taken from several threads,
// and two in one thread, taken in turn.
// Built a second time under ThreadSanitizer (tests/python/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "python/read.h"

namespace {

using namespace std::chrono_literals;

// A dump of frames frames of atoms atoms (at most 4), vx = frame + atom / 4,
// vy = -vx: numbers whose six digits are exact.
std::string WriteDump(const std::string& name, int frames, int atoms) {
  const std::string path = testing::TempDir() + "/" + name + "-" + std::to_string(getpid()) + ".dump";
  std::ofstream out(path);
  for (int f = 0; f < frames; ++f) {
    out << "ITEM: TIMESTEP\n" << 10 * f << "\nITEM: NUMBER OF ATOMS\n" << atoms << "\n";
    out << "ITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n-0.5 0.5\nITEM: ATOMS id type vx vy\n";
    for (int a = 0; a < atoms; ++a) {
      const double v = f + a / 4.0;
      out << a + 1 << " " << 1 + a % 2 << " " << v << " " << -v << "\n";
    }
  }
  return path;
}

// Takes until the end or a failure; false on a frame that is not as written.
bool TakeAll(FileFrames& frames, int atoms, int& count, ReadFailure& failure, FileFrames::Next& last) {
  count = 0;
  for (;;) {
    ReadFrame frame;
    last = frames.Take(frame, failure, 50ms);
    if (last == FileFrames::Next::Waiting) continue;
    if (last != FileFrames::Next::Frame) return true;
    if (frame.Timestep != static_cast<std::uint64_t>(10 * count) || frame.Dimensions != 2 ||
        frame.Velocities.size() != static_cast<std::size_t>(2 * atoms) || frame.TypeCodes.size() != static_cast<std::size_t>(atoms))
      return false;
    for (int a = 0; a < atoms; ++a)
      if (frame.Velocities[2 * a] != count + a / 4.0 || frame.Velocities[2 * a + 1] != -(count + a / 4.0))
        return false;
    ++count;
  }
}

TEST(FileFrames, EveryFrameInOrder) {
  const std::string path = WriteDump("every", 500, 3);
  FileFrames frames(path, ReadRequest(), 2);
  int count = 0;
  ReadFailure failure;
  FileFrames::Next last;
  EXPECT_TRUE(TakeAll(frames, 3, count, failure, last));
  EXPECT_EQ(last, FileFrames::Next::End) << failure.Message;
  EXPECT_EQ(count, 500);
  std::remove(path.c_str());
}

TEST(FileFrames, AMissingFileFailsAsCannotRead) {
  FileFrames frames(testing::TempDir() + "/no such file.dump", ReadRequest(), 2);
  int count = 0;
  ReadFailure failure;
  FileFrames::Next last;
  EXPECT_TRUE(TakeAll(frames, 3, count, failure, last));
  EXPECT_EQ(last, FileFrames::Next::Failed);
  EXPECT_TRUE(failure.CannotRead);
  EXPECT_NE(failure.Message.find("no such file.dump"), std::string::npos) << failure.Message;
}

TEST(FileFrames, ATakerLeavingAtAnyPointEndsTheReader) {
  const std::string path = WriteDump("leave", 300, 2);
  for (int leaveAfter = 0; leaveAfter < 40; ++leaveAfter) {
    FileFrames frames(path, ReadRequest(), 1 + leaveAfter % 3);
    for (int k = 0; k < leaveAfter;) {
      ReadFrame frame;
      ReadFailure failure;
      const auto got = frames.Take(frame, failure, 50ms);
      if (got == FileFrames::Next::Waiting) continue;
      ASSERT_EQ(got, FileFrames::Next::Frame);
      ASSERT_EQ(frame.Timestep, static_cast<std::uint64_t>(10 * k));
      ++k;
    }
    if (leaveAfter % 2) frames.Stop();  // else the destructor stops it
  }
  std::remove(path.c_str());
}

TEST(FileFrames, ReadingsFromSeveralThreadsAreTakenInTurn) {
  const std::string path = WriteDump("threads", 200, 4);
  std::vector<int> counts(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      FileFrames frames(path, ReadRequest(), 2);
      ReadFailure failure;
      FileFrames::Next last;
      int count = 0;
      if (TakeAll(frames, 4, count, failure, last) && last == FileFrames::Next::End) counts[t] = count;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counts, std::vector<int>(4, 200));
  std::remove(path.c_str());
}

// Each reading has its own open input: one thread takes two files' frames
// in turn, one frame of each at a time, each whole and in its order.
TEST(FileFrames, TwoReadingsInOneThreadTakenInTurn) {
  const std::string first = WriteDump("first", 100, 2), second = WriteDump("second", 60, 3);
  constexpr unsigned long self = 1;
  for (int round = 0; round < 20; ++round) {
    FileFrames a(first, ReadRequest(), 1), b(second, ReadRequest(), 1);
    a.TakenBy(self);
    b.TakenBy(self);
    FileFrames* const both[] = {&a, &b};
    int counts[2] = {0, 0};
    bool ended[2] = {false, false};
    while (!ended[0] || !ended[1]) {
      for (int k = 0; k < 2; ++k) {
        if (ended[k]) continue;
        ReadFrame frame;
        ReadFailure failure;
        FileFrames::Next next;
        while ((next = both[k]->Take(frame, failure, 10ms)) == FileFrames::Next::Waiting) {
        }
        ASSERT_NE(next, FileFrames::Next::Failed) << failure.Message;
        if (next == FileFrames::Next::End) {
          ended[k] = true;
          continue;
        }
        const int atoms = k == 0 ? 2 : 3;
        ASSERT_EQ(frame.Timestep, static_cast<std::uint64_t>(10 * counts[k])) << "file " << k;
        ASSERT_EQ(frame.Velocities.size(), static_cast<std::size_t>(2 * atoms)) << "file " << k;
        for (int i = 0; i < atoms; ++i)
          ASSERT_EQ(frame.Velocities[2 * i], counts[k] + i / 4.0) << "file " << k << ", frame " << counts[k];
        ++counts[k];
      }
    }
    EXPECT_EQ(counts[0], 100);
    EXPECT_EQ(counts[1], 60);
  }
  std::remove(first.c_str());
  std::remove(second.c_str());
}

}  // namespace
