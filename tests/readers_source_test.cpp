// Each reading has its own open input: gzip and zstd files read on several
// threads at once, many times, through their read-ahead threads (pieces of
// 61 bytes in a ring of two under the stress hook, for many handoffs) and
// the shared worker pool, give every value exactly as reading them one
// after another does. A watchdog fails a hang.
#include "readers/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Small pieces and eight pool threads: set before the first reading.
const bool Stressed = [] { return setenv("VELCONV_STRESS", "1", 1) == 0; }();

const std::string Fixtures = std::string(VELHIST_SOURCE_DIR) + "/tests/fixtures/";

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : Thread([this, limit] {
          std::unique_lock<std::mutex> hold(Lock);
          if (!Done.wait_for(hold, limit, [this] { return Finished; })) {
            std::fprintf(stderr, "watchdog: the readings did not end in time\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Finished = true;
    }
    Done.notify_one();
    Thread.join();
  }

 private:
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::thread Thread;
};

// Everything the reader hands over, as text: values by their bits, so that
// equal means the same doubles.
struct Transcript : readers::FrameSink {
  std::string Text;

  void Put(const char* tag, double vx, double vy, double vz, bool hasZ, std::uint64_t place) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %a %a %a %d %llu\n", tag, vx, vy, vz, hasZ ? 1 : 0,
                  static_cast<unsigned long long>(place));
    Text += line;
  }
  void BeginInput(const readers::InputInfo& input) override { Text += "input " + input.Format + "\n"; }
  void EndInput() override { Text += "end\n"; }
  void FrameTime(std::string_view text) override { Text += "time " + std::string(text) + "\n"; }
  bool BeginFrame() override {
    Text += "frame\n";
    return true;
  }
  void FrameTimestep(std::string_view text) override { Text += "step " + std::string(text) + "\n"; }
  void Units(std::string_view style) override { Text += "units " + std::string(style) + "\n"; }
  void TypeAlias(std::string_view number, std::string_view name) override {
    Text += "alias " + std::string(number) + "=" + std::string(name) + "\n";
  }
  void PutVelocity(double vx, double vy, double vz, bool hasZ, std::uint64_t place, unsigned) override {
    Put("v", vx, vy, vz, hasZ, place);
  }
  void PutAtom(double vx, double vy, double vz, bool hasZ, std::uint64_t place, std::string_view type, double mass,
               readers::MassSource, unsigned) override {
    Put("a", vx, vy, vz, hasZ, place);
    char line[64];
    std::snprintf(line, sizeof line, " %a\n", mass);
    Text += std::string(type) + line;
  }
  void PutVelocityRuns(const readers::VelocityRun* runs, std::size_t count) override {
    for (std::size_t r = 0; r < count; ++r)
      for (std::size_t i = 0; i < runs[r].Count; ++i) Put("r", runs[r].Vx[i], runs[r].Vy[i], 0, false, 0);
  }
  void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count,
                       std::uint64_t firstPlace) override {
    for (std::size_t i = 0; i < count; ++i)
      Put("w", vx[i], vy[i], vz != nullptr ? vz[i] : 0, vz != nullptr, firstPlace + i);
  }
  void Report(std::string_view line) override { Text += "report " + std::string(line) + "\n"; }
  void Warn(std::string_view line) override { Text += "warn " + std::string(line) + "\n"; }
};

struct Case {
  const char* File;
  bool Species;  // read with types and masses, through the parser's other path
};

// gzip and zstd, plain dumps and dumps read with their species.
const Case Cases[] = {
    {"lammps/argon2d-metal.dump.gz", false},
    {"lammps/lj2d-mix.dump.zst", false},
    {"lammps/lj3d-mix-species.dump.gz", true},
    {"lammps/mix2d.dump.zst", true},
};

std::string ReadAll(const Case& c, std::string& fault) {
  readers::Options options;
  options.MassWeighted = c.Species;
  Transcript sink;
  const auto error = readers::Read(Fixtures + c.File, options, sink);
  if (error) fault = std::string(c.File) + ": " + error->Message;
  return sink.Text;
}

TEST(Source, ReadingsOnSeveralThreadsEqualThoseOneAfterAnother) {
  ASSERT_TRUE(Stressed);
  Watchdog watchdog(std::chrono::seconds(250));
  constexpr std::size_t Count = std::size(Cases);
  std::string expected[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    std::string fault;
    expected[k] = ReadAll(Cases[k], fault);
    ASSERT_EQ(fault, "");
    ASSERT_GT(expected[k].size(), 1000u) << Cases[k].File;
  }
  std::string faults[Count];
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < Count; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 12 && faults[k].empty(); ++round) {
        const std::string got = ReadAll(Cases[k], faults[k]);
        if (faults[k].empty() && got != expected[k])
          faults[k] = "round " + std::to_string(round) + " differs from the reading alone";
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t k = 0; k < Count; ++k) EXPECT_EQ(faults[k], "") << Cases[k].File;
}

// A fault on one thread ends that reading alone: the others read on whole.
// The cut gzip file fails on its read-ahead thread, mid-stream.
TEST(Source, AFaultInOneReadingLeavesTheOthersWhole) {
  Watchdog watchdog(std::chrono::seconds(250));
  std::ifstream in(Fixtures + Cases[0].File, std::ios::binary);
  const std::string packed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(packed.size(), 1000u);
  const char* tmp = std::getenv("TMPDIR");
  std::string cut = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/readers_source.XXXXXX";
  const int fd = mkstemp(cut.data());
  ASSERT_GE(fd, 0);
  const std::size_t half = packed.size() / 2;
  ASSERT_EQ(write(fd, packed.data(), half), static_cast<ssize_t>(half));
  close(fd);
  std::string fault;
  const std::string expected = ReadAll(Cases[0], fault);
  ASSERT_EQ(fault, "");
  std::string got, damaged;
  std::thread whole([&] {
    for (int round = 0; round < 6; ++round) {
      std::string again = ReadAll(Cases[0], fault);
      if (again != expected) got = "round " + std::to_string(round) + " differs";
    }
  });
  std::thread failing([&] {
    for (int round = 0; round < 6; ++round) {
      Transcript sink;
      const auto error = readers::Read(cut, {}, sink);
      if (!error || error->Code != readers::ExitCannotRead) damaged = "the cut file was read whole";
      else if (error->Message.find("the compressed data ends early") == std::string::npos)
        damaged = "told: " + error->Message;
    }
  });
  whole.join();
  failing.join();
  unlink(cut.c_str());
  EXPECT_EQ(fault, "");
  EXPECT_EQ(got, "");
  EXPECT_EQ(damaged, "");
}

}  // namespace
