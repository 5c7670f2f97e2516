#include "analysis/velocity.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/float48.h"
#include "runtime/runerror.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record of two components given as raw 16.16 values.
Bytes Record(std::int32_t vx, std::int32_t vy) {
  Bytes bytes;
  for (std::int32_t raw : {vx, vy}) {
    const auto u = static_cast<std::uint32_t>(raw);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
  }
  return bytes;
}

constexpr std::int32_t One = 65536;

Bytes Repeat(const Bytes& record, int times) {
  Bytes bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One folder a test process, removed when it ends (the handler registered
// after the name, so that it runs before the name is destroyed). A death
// test's child, run afresh from the start of its test, takes its parent's
// folder from the environment and leaves it to the parent.
std::string TempDir() {
  static const char* const Variable = "VELHIST_VELOCITY_TEST_DIR";
  static const bool owner = std::getenv(Variable) == nullptr;
  static const std::string dir = [] {
    if (!owner) return std::string(std::getenv(Variable));
    std::string pattern = std::filesystem::temp_directory_path() / "velhist-velocity-XXXXXX";
    std::string made(mkdtemp(pattern.data()));
    setenv(Variable, made.c_str(), 1);
    return made;
  }();
  static const pid_t ownerPid = getpid();
  static const bool removedAtExit = std::atexit([] {
    std::error_code ignored;
    if (owner && getpid() == ownerPid) std::filesystem::remove_all(dir, ignored);
  }) == 0;
  (void)removedAtExit;
  return dir;
}

ShortString WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = TempDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return ShortString(path);
}

// The console writes to standard output; while a capture runs that is a pipe.
// The outputs here are far below a pipe's capacity.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    std::fflush(stdout);
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(fds_[1], STDOUT_FILENO);
  }
  ~ConsoleCapture() { Finish(); }
  /// Everything written until now, line ends as "\n".
  std::string Finish() {
    if (saved_ >= 0) {
      Flush();
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      close(fds_[1]);
      saved_ = -1;
      char buffer[4096];
      ssize_t n;
      while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(n));
      close(fds_[0]);
      std::string lines;
      for (char c : text_)
        if (c != '\r') lines += c;
      text_ = lines;
    }
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

class VelocityTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The passes may run on threads; a death test then starts afresh rather
    // than forking them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InitRunTime();
    InitFloatingPoint();
    ConsoleCapture capture;  // the console starts on a pipe, as in a piped run
    InitConsole();
  }
  void SetUp() override { ResetVelocityState(); }

  /// Both passes over bytes with binCount bins; returns the console output.
  std::string RunPasses(const Bytes& bytes, std::int16_t binCount) {
    const ShortString name = WriteFile("run.vel", bytes);
    SetBinCount(binCount);
    ConsoleCapture capture;
    AnalyzeVelocities(name);
    FillBinSpeeds();
    FitVelocities(name, HistogramForCounting());
    return capture.Finish();
  }
};

Extended Count(int k) { return ToExtended(Histogram()[k].Count); }
Extended Speed(int k) { return ToExtended(Histogram()[k].Speed); }

bool SameBytes(Float48 a, Float48 b) { return std::memcmp(a.Bytes, b.Bytes, 6) == 0; }

TEST(FixedToReal, ComponentsAreSignedSixteenDotSixteen) {
  struct Row {
    std::uint8_t raw[4];
    Extended expected;
  };
  const Row rows[] = {
      {{0x00, 0x00, 0x01, 0x00}, 1.0L},
      {{0x00, 0x80, 0xFF, 0xFF}, -0.5L},
      {{0x01, 0x00, 0x00, 0x00}, 1.0L / 65536},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1.0L / 65536},
      {{0x00, 0x00, 0x00, 0x80}, -32768.0L},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 32768.0L - 1.0L / 65536},
      {{0x00, 0x40, 0xFE, 0xFF}, -1.75L},
  };
  for (const Row& row : rows) EXPECT_EQ(ToExtended(FixedToReal(row.raw)), row.expected);
}

TEST(SampleArithmetic, ExampleRecordGivesEnergyAndSpeed) {
  const VelocityRecord record{{0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF}};
  EXPECT_EQ(ToExtended(FixedToReal(record.Bytes)), 1.0L);
  EXPECT_EQ(ToExtended(FixedToReal(record.Bytes + 4)), -0.5L);
  EXPECT_EQ(ToExtended(SampleEnergy(record)), 0.625L);
  // sqrt(1.25) = 1.1180339887..., kept to 40 significant bits.
  const Float48 expected{{0x81, 0xC0, 0xDC, 0xBC, 0x1B, 0x0F}};
  EXPECT_TRUE(SameBytes(SampleSpeed(record), expected));
}

TEST(SampleArithmetic, EnergySumIsFormedInExtendedThenRoundedToDouble) {
  // 1 + 2^-53 + 2^-92 first rounds to 1 + 2^-53 in extended, a tie that the
  // double rounding takes to 1; a sum formed in double alone gives 1 + 2^-52.
  EXPECT_EQ(AddEnergy(1.0, ToFloat48(std::ldexp(1.0L, -53) + std::ldexp(1.0L, -92))), 1.0);
  // Each add rounds: 2^53 + 1 is no double, so adding 1 twice leaves 2^53.
  const double big = 9007199254740992.0;
  EXPECT_EQ(AddEnergy(AddEnergy(big, ToFloat48(1.0L)), ToFloat48(1.0L)), big);
  EXPECT_EQ(AddEnergy(0.5, ToFloat48(0.625L)), 1.125);
}

TEST(BinIndex, NearestBinWithTiesToEven) {
  struct Row {
    Extended v;
    std::int16_t bins;
    double range;
    std::int32_t k;
  };
  const Row rows[] = {
      {2.5L, 1, 1.0, 2},      // a tie goes to the even bin
      {3.5L, 1, 1.0, 4},
      {1.0L, 5, 2.0, 2},      // 1 * 5 / 2 = 2.5
      {18.75L, 1, 7.5, 2},    // exactly 2.5 when multiplied first; 1 / 7.5 first is not exact
      {5.0L, 639, 12.5, 256}, // 255.6
      {0.0L, 639, 12.5, 0},
      {12.5L, 639, 12.5, 639},
      {2.4999L, 1, 1.0, 2},
      {2.5001L, 1, 1.0, 3},
  };
  for (const Row& row : rows)
    EXPECT_EQ(BinIndex(ToFloat48(row.v), row.bins, row.range), row.k) << static_cast<double>(row.v);
}

TEST(BinIndex, HugeRatioLiesBeyondTheTableWithoutStopping) {
  EXPECT_GE(BinIndex(ToFloat48(46000.0L), 1023, 1e-9), HistogramEntries);
  EXPECT_EQ(BinIndex(ToFloat48(1024.5L), 1, 1.0), 1024);
  EXPECT_EQ(BinIndex(ToFloat48(1024.75L), 1, 1.0), 1025);
}

TEST(CountSample, NothingIsWrittenBeyondTheTable) {
  struct Guarded {
    HistogramTable table;
    HistogramEntry after;
  };
  static Guarded guarded;
  static_assert(offsetof(Guarded, after) == sizeof(HistogramTable));
  CountSample(guarded.table, 1024);
  CountSample(guarded.table, 1025);
  CountSample(guarded.table, 40000);
  EXPECT_EQ(ToExtended(guarded.table[1024].Count), 1.0L);
  EXPECT_TRUE(SameBytes(guarded.after.Count, Float48{}));
  EXPECT_TRUE(SameBytes(guarded.after.Speed, Float48{}));
}

TEST_F(VelocityTest, TwoRecordFileGivesStatisticsAndBins) {
  const std::string output = RunPasses(Record(3 * One, 4 * One) + Record(0, 0), 639);
  EXPECT_EQ(SampleCount(), 2);
  EXPECT_EQ(EnergySum(), 12.5);
  EXPECT_EQ(Vrms(), 2.5);
  EXPECT_EQ(SpeedRange(), 12.5);
  EXPECT_EQ(output,
            "Analyzing\n%0.00\n%100.00\nVrms= 2.50000000000000E+0000\n"
            "Fitting\n%0.00\n%100.00\n");
  for (int k = 0; k < HistogramEntries; ++k) {
    const Extended expected = (k == 0 || k == 256) ? 1.0L : 0.0L;
    EXPECT_EQ(Count(k), expected) << "bin " << k;
  }
  EXPECT_EQ(Speed(0), 0.0L);
  EXPECT_TRUE(SameBytes(Histogram()[1].Speed, ToFloat48(1.0L / 639.0L * 12.5L)));
  EXPECT_EQ(Speed(639), 12.5L);
  EXPECT_EQ(Speed(640), 0.0L);  // above BinCount no speed is given
}

TEST_F(VelocityTest, SpeedOfExactlySpeedRangeGoesToEntryBinCount) {
  // Two samples of speed 5 among 25: EnergySum 25, Vrms 1, SpeedRange 5.
  RunPasses(Repeat(Record(3 * One, 4 * One), 2) + Repeat(Record(0, 0), 23), 639);
  ASSERT_EQ(SpeedRange(), 5.0);
  EXPECT_EQ(Count(639), 2.0L);
  EXPECT_EQ(Count(638), 0.0L);
  EXPECT_EQ(Count(0), 23.0L);
}

TEST_F(VelocityTest, IncompleteLastRecordIsIgnored) {
  RunPasses(Record(3 * One, 4 * One) + Record(0, 0) + Bytes{0x01, 0x02, 0x03}, 639);
  EXPECT_EQ(SampleCount(), 2);
  EXPECT_EQ(EnergySum(), 12.5);
  EXPECT_EQ(Count(256), 1.0L);
  EXPECT_EQ(Count(0), 1.0L);
}

TEST_F(VelocityTest, SampleBeyondEntry1024IsNotCounted) {
  // One sample of speed 5 among 41: SpeedRange 5 * sqrt(12.5 / 41) = 2.76,
  // so its bin would be 5 * 639 / 2.76 = 1157.
  RunPasses(Record(3 * One, 4 * One) + Repeat(Record(0, 0), 40), 639);
  EXPECT_EQ(SampleCount(), 41);
  EXPECT_EQ(Count(0), 40.0L);
  for (int k = 1; k < HistogramEntries; ++k) EXPECT_EQ(Count(k), 0.0L) << "bin " << k;
}

std::vector<std::string> ProgressLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    if (!line.empty() && line[0] == '%') lines.push_back(line);
  }
  return lines;
}

TEST_F(VelocityTest, ProgressIsShownEvery500RecordsAndAtTheEnd) {
  struct Row {
    int records;
    std::vector<std::string> each;  // the displays of one pass
  };
  const Row rows[] = {
      {1, {"%0.00", "%100.00"}},
      {500, {"%0.00", "%100.00"}},
      {501, {"%0.00", "%99.80", "%100.00"}},
      {1000, {"%0.00", "%50.00", "%100.00"}},
      {1200, {"%0.00", "%41.67", "%83.33", "%100.00"}},
  };
  for (const Row& row : rows) {
    ResetVelocityState();
    const std::string output = RunPasses(Repeat(Record(One, 0), row.records), 639);
    std::vector<std::string> both = row.each;
    both.insert(both.end(), row.each.begin(), row.each.end());
    EXPECT_EQ(ProgressLines(output), both) << row.records << " records";
  }
}

TEST_F(VelocityTest, FileThatShrinksBetweenThePassesStopsWithError100) {
  const ShortString name = WriteFile("shrinks.vel", Repeat(Record(One, One), 3));
  SetBinCount(639);
  {
    ConsoleCapture capture;
    AnalyzeVelocities(name);
    FillBinSpeeds();
  }
  std::filesystem::resize_file(name.CStr(), 2 * 8 + 5);
  EXPECT_EXIT(
      {
        ConsoleCapture capture;
        FitVelocities(name, HistogramForCounting());
      },
      testing::ExitedWithCode(100), "^Runtime error 100 at ");
}

TEST_F(VelocityTest, FileGoneBeforeTheSecondPassStopsWithExitCode3) {
  const ShortString name = WriteFile("gone.vel", Record(3 * One, 4 * One) + Record(0, 0));
  SetBinCount(639);
  {
    ConsoleCapture capture;
    AnalyzeVelocities(name);
    FillBinSpeeds();
  }
  std::filesystem::remove(name.CStr());
  EXPECT_EXIT(
      {
        ConsoleCapture capture;
        FitVelocities(name, HistogramForCounting());
      },
      testing::ExitedWithCode(3), "");
}

TEST_F(VelocityTest, FileThatGrowsIsReadUpToSampleCount) {
  const ShortString name = WriteFile("grows.vel", Record(3 * One, 4 * One) + Record(0, 0));
  SetBinCount(639);
  ConsoleCapture capture;
  AnalyzeVelocities(name);
  FillBinSpeeds();
  WriteFile("grows.vel", Record(3 * One, 4 * One) + Record(0, 0) + Repeat(Record(One, 0), 600));
  FitVelocities(name, HistogramForCounting());
  const std::string output = capture.Finish();
  EXPECT_EQ(Count(0), 1.0L);
  EXPECT_EQ(Count(256), 1.0L);
  EXPECT_EQ(Count(51), 0.0L);  // where a speed of 1 would go
  EXPECT_EQ(ProgressLines(output), (std::vector<std::string>{"%0.00", "%100.00", "%0.00", "%100.00"}));
}

}  // namespace
