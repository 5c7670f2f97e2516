// FileFrames over dumps written here: every frame in order, a taker that
// leaves early at any point, two readings at once taken from two threads
// (the readers take them in turn), and two in one thread, where the second
// would wait for ever: WouldWaitForItself names the first, and stopping the
// second does not wait for its reader, which ends once the first is stopped.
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

TEST(FileFrames, TwoReadingsInOneThreadAreTold) {
  const std::string first = WriteDump("first", 100, 2), second = WriteDump("second", 100, 2);
  constexpr unsigned long self = 1;
  for (int round = 0; round < 20; ++round) {
    FileFrames a(first, ReadRequest(), 1);
    a.TakenBy(self);
    ReadFrame frame;
    ReadFailure failure;
    while (a.Take(frame, failure, 50ms) == FileFrames::Next::Waiting) {
    }
    auto b = std::make_unique<FileFrames>(second, ReadRequest(), 1);
    b->TakenBy(self);
    // Waits for the condition: a's reader fills its handoff and waits for
    // this thread, which waits for b.
    std::string told;
    while ((told = b->WouldWaitForItself(self)).empty()) {
      ASSERT_EQ(b->Take(frame, failure, 10ms), FileFrames::Next::Waiting);
    }
    EXPECT_EQ(told, first);
    EXPECT_EQ(b->WouldWaitForItself(self + 1), "") << "another thread's frames are no wait for this one";
    // Stopping b returns at once, though its reader waits for a's reading.
    b.reset();
    a.Stop();
  }
  // The readers are free again; the readers left behind were joined.
  FileFrames c(second, ReadRequest(), 2);
  int count = 0;
  ReadFailure failure;
  FileFrames::Next last;
  EXPECT_TRUE(TakeAll(c, 2, count, failure, last));
  EXPECT_EQ(count, 100);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

}  // namespace
