#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velgen/gas.h"
#include "velgen/options.h"
#include "velgen/random.h"
#include "velgen/record.h"
#include "velgen/sample.h"

namespace {

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TempPath(const std::string& name) {
  return std::string(VELHIST_BUILD_DIR) + "/velgen_run_test_" + name;
}

// Kolmogorov-Smirnov distance between the speeds and the two-dimensional
// Maxwell-Boltzmann (Rayleigh) distribution of the same mean energy:
// F(v) = 1 - exp(-v^2 / (2 s^2)) with <v^2> = 2 s^2.
double RayleighDistance(std::vector<double> speeds) {
  double sum_squares = 0.0;
  for (double v : speeds) sum_squares += v * v;
  const double two_s2 = sum_squares / static_cast<double>(speeds.size());
  std::sort(speeds.begin(), speeds.end());
  const double n = static_cast<double>(speeds.size());
  double distance = 0.0;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    const double f = 1.0 - std::exp(-speeds[i] * speeds[i] / two_s2);
    distance = std::max({distance, f - static_cast<double>(i) / n,
                         static_cast<double>(i + 1) / n - f});
  }
  return distance;
}

double KsCritical1Percent(std::size_t n) { return 1.63 / std::sqrt(static_cast<double>(n)); }

std::vector<double> GasSpeeds(const HardDiskGas& gas) {
  std::vector<double> speeds;
  for (int i = 0; i < gas.Particles(); ++i) speeds.push_back(std::hypot(gas.Vx(i), gas.Vy(i)));
  return speeds;
}

std::vector<double> SamplerSpeeds(Sampler sampler, int count, std::uint64_t seed) {
  RandomState random = SeedRandom(seed);
  std::vector<double> speeds;
  for (int i = 0; i < count; ++i) {
    double vx = 0.0;
    double vy = 0.0;
    DrawSample(sampler, 10.0, random, vx, vy);
    speeds.push_back(std::hypot(vx, vy));
  }
  return speeds;
}

}  // namespace

TEST(ToFixed1616, EncodesLittleEndianFractionThenFloor) {
  struct Row {
    double value;
    unsigned char bytes[4];
    int clamped;
  };
  const Row rows[] = {
      {1.0, {0x00, 0x00, 0x01, 0x00}, 0},
      {-0.5, {0x00, 0x80, 0xFF, 0xFF}, 0},
      {0.0, {0x00, 0x00, 0x00, 0x00}, 0},
      {1.0 / 65536, {0x01, 0x00, 0x00, 0x00}, 0},
      {-1.0 / 65536, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {-1.25, {0x00, 0xC0, 0xFE, 0xFF}, 0},
      {258.75, {0x00, 0xC0, 0x02, 0x01}, 0},
      // Nearest 1/65536, halves to even.
      {0.4 / 65536, {0x00, 0x00, 0x00, 0x00}, 0},
      {0.6 / 65536, {0x01, 0x00, 0x00, 0x00}, 0},
      {2.5 / 65536, {0x02, 0x00, 0x00, 0x00}, 0},
      {3.5 / 65536, {0x04, 0x00, 0x00, 0x00}, 0},
      {-2.5 / 65536, {0xFE, 0xFF, 0xFF, 0xFF}, 0},
      // The ends of the range, and beyond them.
      {32768.0 - 1.0 / 65536, {0xFF, 0xFF, 0xFF, 0x7F}, 0},
      {-32768.0, {0x00, 0x00, 0x00, 0x80}, 0},
      {32768.0 - 0.6 / 65536, {0xFF, 0xFF, 0xFF, 0x7F}, 0},
      // Inside the range, but its nearest fixed-point value is not.
      {32768.0 - 0.4 / 65536, {0xFF, 0xFF, 0xFF, 0x7F}, 1},
      {32768.0, {0xFF, 0xFF, 0xFF, 0x7F}, 1},
      {-32768.0 - 1.0 / 65536, {0x00, 0x00, 0x00, 0x80}, 1},
      {1e300, {0xFF, 0xFF, 0xFF, 0x7F}, 1},
      {-1e300, {0x00, 0x00, 0x00, 0x80}, 1},
  };
  for (const Row& row : rows) {
    unsigned char out[8];
    EXPECT_EQ(EncodeRecord(row.value, 0.0, out), row.clamped) << row.value;
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4),
              std::vector<unsigned char>(row.bytes, row.bytes + 4))
        << row.value;
  }
}

TEST(EncodeRecord, PutsTheSecondComponentInBytesFourToSeven) {
  unsigned char out[8];
  EXPECT_EQ(EncodeRecord(1.0, -0.5, out), 0);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8),
            (std::vector<unsigned char>{0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF}));
  EXPECT_EQ(EncodeRecord(-40000.0, 40000.0, out), 2);
}

TEST(RecordWriter, WritesEveryRecordAndCountsClampedComponents) {
  const std::string path = TempPath("writer.vel");
  RecordWriter writer;
  ASSERT_TRUE(writer.Open(path));
  // More than one buffer full, so that the flushes are exercised.
  const int records = 700'000;
  for (int i = 0; i < records; ++i) writer.Put(i % 7 == 0 ? 50000.0 : 1.0, -0.5);
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(writer.Records(), static_cast<std::uint64_t>(records));
  EXPECT_EQ(writer.ClampedComponents(), static_cast<std::uint64_t>((records + 6) / 7));
  const std::vector<unsigned char> bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(records) * 8);
  const std::vector<unsigned char> last(bytes.end() - 8, bytes.end());
  EXPECT_EQ(last, (std::vector<unsigned char>{0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF}));
  std::remove(path.c_str());
}

TEST(RecordWriter, ReportsAFileThatCannotBeCreated) {
  RecordWriter writer;
  EXPECT_FALSE(writer.Open("/nonexistent-directory/out.vel"));
  EXPECT_NE(writer.Error().find("/nonexistent-directory/out.vel"), std::string::npos);
}

TEST(PortableLog, AgreesWithTheLibraryToAFewUlp) {
  const double values[] = {1.0, 0.5, 2.0, 0.7071067811865476, 1.4142135623730951, 0.1, 0.999999,
                           1e-300, 4.9e-324, 1e300, 3.0, 0.25, 1.0 + 0x1.0p-52};
  for (double x : values) {
    const double expected = std::log(x);
    const double ulp = std::max(std::fabs(std::nextafter(expected, 0.0) - expected), 0x1.0p-1074);
    EXPECT_LE(std::fabs(PortableLog(x) - expected), 4 * ulp) << x;
  }
  EXPECT_EQ(PortableLog(1.0), 0.0);
}

TEST(NextGaussianPair, HasUnitVarianceAndZeroMean) {
  RandomState random = SeedRandom(3);
  const int pairs = 200'000;
  double sum = 0.0;
  double sum_squares = 0.0;
  for (int i = 0; i < pairs; ++i) {
    double a = 0.0;
    double b = 0.0;
    NextGaussianPair(random, a, b);
    sum += a + b;
    sum_squares += a * a + b * b;
  }
  const double n = 2.0 * pairs;
  // Five standard errors: sqrt(1/n) for the mean, sqrt(2/n) for the variance.
  EXPECT_NEAR(sum / n, 0.0, 5.0 / std::sqrt(n));
  EXPECT_NEAR(sum_squares / n, 1.0, 5.0 * std::sqrt(2.0 / n));
}

TEST(HardDiskGas, StartsWithEqualSpeedsZeroMomentumAndNoOverlap) {
  for (int particles : {2000, 2001}) {
    HardDiskGas gas({particles, 0.5, 9});
    for (int i = 0; i < gas.Particles(); ++i)
      ASSERT_NEAR(std::hypot(gas.Vx(i), gas.Vy(i)), 1.0, 1e-15) << particles << " disk " << i;
    long double px = 0.0L;
    long double py = 0.0L;
    gas.Momentum(px, py);
    EXPECT_LT(std::fabs(static_cast<double>(px)) + std::fabs(static_cast<double>(py)), 1e-12);
    EXPECT_GT(gas.SmallestGap(), 0.0);
  }
}

TEST(HardDiskGas, ConservesEnergyAndMomentumWithoutOverlaps) {
  struct Row {
    int particles;
    double packing;
  };
  for (const Row& row : {Row{3000, 0.3}, Row{1001, 0.6}, Row{12, 0.2}}) {
    HardDiskGas gas({row.particles, row.packing, 5});
    const long double start = gas.KineticEnergy();
    const std::uint64_t collisions = 15ull * static_cast<std::uint64_t>(row.particles);
    gas.RunCollisions(collisions);
    EXPECT_EQ(gas.Collisions(), collisions);
    EXPECT_LT(std::fabs(static_cast<double>((gas.KineticEnergy() - start) / start)), 1e-9)
        << row.particles;
    long double px = 0.0L;
    long double py = 0.0L;
    gas.Momentum(px, py);
    EXPECT_LT(std::fabs(static_cast<double>(px)) + std::fabs(static_cast<double>(py)), 1e-9);
    EXPECT_GT(gas.SmallestGap(), -1e-9) << row.particles;
  }
}

TEST(HardDiskGas, RunsForAGivenTime) {
  HardDiskGas gas({2000, 0.2, 2});
  gas.RunFor(5.0);
  EXPECT_EQ(gas.Time(), 5.0);
  const std::uint64_t first = gas.Collisions();
  EXPECT_GT(first, 0u);
  gas.RunFor(5.0);
  EXPECT_EQ(gas.Time(), 10.0);
  EXPECT_GT(gas.Collisions(), first);
  EXPECT_GT(gas.SmallestGap(), -1e-9);
}

TEST(HardDiskGas, IsDeterministicForASeed) {
  HardDiskGas a({3000, 0.25, 77});
  HardDiskGas b({3000, 0.25, 77});
  HardDiskGas c({3000, 0.25, 78});
  a.RunCollisions(30000);
  b.RunCollisions(30000);
  c.RunCollisions(30000);
  int differing = 0;
  for (int i = 0; i < a.Particles(); ++i) {
    ASSERT_EQ(a.Vx(i), b.Vx(i));
    ASSERT_EQ(a.Vy(i), b.Vy(i));
    differing += a.Vx(i) != c.Vx(i);
  }
  EXPECT_GT(differing, 2900);
}

TEST(HardDiskGas, RelaxesToTheMaxwellBoltzmannDistribution) {
  struct Row {
    double collisions_per_disk;
    bool fits;
  };
  // The unrelaxed start (all speeds equal) shows that the test can fail.
  for (const Row& row : {Row{20.0, true}, Row{0.0, false}}) {
    HardDiskGas gas({4000, 0.2, 1});
    gas.RunCollisions(static_cast<std::uint64_t>(row.collisions_per_disk * 4000 / 2));
    const double distance = RayleighDistance(GasSpeeds(gas));
    EXPECT_EQ(distance < KsCritical1Percent(4000), row.fits)
        << "collisions per disk " << row.collisions_per_disk << ", KS distance " << distance;
  }
}

TEST(CheckGasSettings, RejectsWhatCannotBeRun) {
  struct Row {
    GasSettings settings;
    const char* reason;  // a part of the message; empty when the settings are fine
  };
  const Row rows[] = {
      {{4000, 0.2, 1}, ""},
      {{1, 0.2, 1}, "number of particles"},
      {{4000, 0.0, 1}, "packing fraction must be above 0"},
      {{4000, 0.8, 1}, "too high for the start lattice"},
      {{2, 0.2, 1}, "too few disks"},
  };
  for (const Row& row : rows) {
    const std::string message = CheckGasSettings(row.settings);
    if (*row.reason == '\0')
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(row.reason), std::string::npos) << message;
  }
}

TEST(DrawSample, OnlyMaxwellFitsTheMaxwellBoltzmannDistribution) {
  struct Row {
    Sampler sampler;
    bool fits;
  };
  for (const Row& row : {Row{Sampler::kMaxwell, true}, Row{Sampler::kRing, false},
                         Row{Sampler::kUniform, false}}) {
    const double distance = RayleighDistance(SamplerSpeeds(row.sampler, 20000, 4));
    EXPECT_EQ(distance < KsCritical1Percent(20000), row.fits)
        << SamplerName(row.sampler) << ", KS distance " << distance;
  }
}

TEST(DrawSample, KeepsUniformComponentsInRangeAndRingSpeedsExact) {
  RandomState random = SeedRandom(8);
  for (int i = 0; i < 100000; ++i) {
    double vx = 0.0;
    double vy = 0.0;
    DrawSample(Sampler::kUniform, 3.0, random, vx, vy);
    ASSERT_TRUE(vx >= -3.0 && vx < 3.0 && vy >= -3.0 && vy < 3.0);
    DrawSample(Sampler::kRing, 3.0, random, vx, vy);
    ASSERT_NEAR(std::hypot(vx, vy), 3.0, 1e-14);
  }
}

TEST(WriteSamples, CountsTheComponentsPushedOutOfRange) {
  // Speed 40000 in a random direction: a component leaves the range when
  // |cos| > 32768 / 40000, which happens with probability acos(0.8192) * 2 / pi.
  const std::string path = TempPath("clamp.vel");
  const int records = 200'000;
  RecordWriter writer;
  ASSERT_TRUE(writer.Open(path));
  WriteSamples(Sampler::kRing, records, 40000.0, 6, writer);
  ASSERT_TRUE(writer.Close());
  const double p = 2.0 / 3.14159265358979323846 * std::acos(32768.0 / 40000.0);
  const double n = 2.0 * records;
  const double expected = p * n;
  EXPECT_NEAR(static_cast<double>(writer.ClampedComponents()), expected,
              5.0 * std::sqrt(n * p * (1.0 - p)));
  std::remove(path.c_str());
}

TEST(ParseVelgenOptions, ReadsEveryOption) {
  VelgenOptions options;
  std::string error;
  ASSERT_TRUE(ParseVelgenOptions({"--particles=500", "--packing", "0.3", "--time=2.5", "--seed=42",
                                  "-o", "out.vel", "--speed-scale=3", "--snapshots=4"},
                                 options, error))
      << error;
  EXPECT_EQ(options.gas.particles, 500);
  EXPECT_EQ(options.gas.packing, 0.3);
  EXPECT_TRUE(options.by_time);
  EXPECT_EQ(options.time, 2.5);
  EXPECT_EQ(options.gas.seed, 42u);
  EXPECT_EQ(options.output, "out.vel");
  EXPECT_EQ(options.speed_scale, 3.0);
  EXPECT_EQ(options.snapshots, 4);

  VelgenOptions sampled;
  ASSERT_TRUE(ParseVelgenOptions({"--sample=ring", "--records=12", "--output=x"}, sampled, error));
  EXPECT_TRUE(sampled.use_sampler);
  EXPECT_EQ(sampled.sampler, Sampler::kRing);
  EXPECT_EQ(sampled.records, 12u);
}

TEST(ParseVelgenOptions, VersionNeedsNothingElse) {
  VelgenOptions options;
  std::string error;
  ASSERT_TRUE(ParseVelgenOptions({"--version"}, options, error)) << error;
  EXPECT_TRUE(options.version);
}

TEST(ParseVelgenOptions, RejectsBadCommandLines) {
  struct Row {
    std::vector<std::string> args;
    const char* message_part;
  };
  const Row rows[] = {
      {{"--particles=10"}, "no output file"},
      {{"-o"}, "needs a value"},
      {{"-o", "x", "--collisions=5", "--time=1"}, "not both"},
      {{"-o", "x", "--sample=gauss"}, "maxwell, uniform or ring"},
      {{"-o", "x", "--sample=ring", "--particles=10"}, "gas options do not apply"},
      {{"-o", "x", "--records=10"}, "--sample only"},
      {{"-o", "x", "--particles=12x"}, "bad --particles"},
      {{"-o", "x", "--particles=-3"}, "bad --particles"},
      {{"-o", "x", "--speed-scale=0"}, "above 0"},
      {{"-o", "x", "--snapshots=0"}, "from 1"},
      {{"-o", "x", "--packing=0.9"}, "too high"},
      {{"-o", "x", "--colisions=5"}, "unknown option"},
      // Last, with no value after it: still unknown, not one that needs a value.
      {{"-o", "x", "--colisions"}, "unknown option '--colisions'"},
      {{"-o", "x", "--version=2"}, "unknown option '--version=2'"},
      {{"-o", "x", "extra"}, "unexpected argument"},
  };
  for (const Row& row : rows) {
    VelgenOptions options;
    std::string error;
    EXPECT_FALSE(ParseVelgenOptions(row.args, options, error)) << row.message_part;
    EXPECT_NE(error.find(row.message_part), std::string::npos) << error;
  }
}

namespace {

// Runs a velgen command line in the process; returns the report it wrote.
std::string RunCommand(const std::vector<std::string>& args, int expected_exit = 0) {
  VelgenOptions options;
  std::string error;
  EXPECT_TRUE(ParseVelgenOptions(args, options, error)) << error;
  std::FILE* log = std::tmpfile();
  EXPECT_EQ(RunVelgen(options, log, false), expected_exit);
  std::rewind(log);
  std::string report;
  for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log)) report += static_cast<char>(c);
  std::fclose(log);
  return report;
}

}  // namespace

TEST(RunVelgen, RegeneratesTheCommittedSmallSample) {
  // The command in tools/CMakeLists.txt.
  const std::string path = TempPath("small.vel");
  const std::string report =
      RunCommand({"--particles=4000", "--packing=0.2", "--collisions=20", "--seed=1", "-o", path});
  const std::vector<unsigned char> committed =
      ReadFile(std::string(VELHIST_SOURCE_DIR) + "/samples/small.vel");
  EXPECT_EQ(committed.size(), 32000u);
  EXPECT_TRUE(ReadFile(path) == committed) << "samples/small.vel is out of date";
  EXPECT_NE(report.find("wrote 4000 records"), std::string::npos) << report;
  EXPECT_NE(report.find("relative change"), std::string::npos) << report;
  std::remove(path.c_str());
}

TEST(RunVelgen, GivesTheSameBytesForTheSameSeed) {
  struct Row {
    std::vector<std::string> options;
  };
  const Row rows[] = {
      {{"--particles=1500", "--collisions=5", "--snapshots=2"}},
      {{"--sample=maxwell", "--records=5000"}},
      {{"--sample=uniform", "--records=5000"}},
      {{"--sample=ring", "--records=5000"}},
  };
  for (const Row& row : rows) {
    std::vector<std::vector<unsigned char>> files;
    for (const char* seed : {"--seed=5", "--seed=5", "--seed=6"}) {
      std::vector<std::string> args = row.options;
      args.push_back(seed);
      args.push_back("--output=" + TempPath("seed.vel"));
      RunCommand(args);
      files.push_back(ReadFile(TempPath("seed.vel")));
    }
    EXPECT_FALSE(files[0].empty()) << row.options[0];
    EXPECT_TRUE(files[0] == files[1]) << row.options[0];
    EXPECT_FALSE(files[0] == files[2]) << row.options[0];
  }
  std::remove(TempPath("seed.vel").c_str());
}

TEST(RunVelgen, WritesOneRecordPerDiskAndSnapshotAndReportsClamping) {
  const std::string path = TempPath("snap.vel");
  // At scale 30000 the fastest disks of a relaxed gas exceed the range.
  const std::string report = RunCommand({"--particles=1000", "--snapshots=3", "--collisions=10",
                                  "--speed-scale=30000", "-o", path});
  EXPECT_EQ(ReadFile(path).size(), 3u * 1000 * 8);
  EXPECT_NE(report.find("wrote 3000 records"), std::string::npos) << report;
  EXPECT_EQ(report.find("; 0 components clamped"), std::string::npos) << report;
  std::remove(path.c_str());
}

TEST(RunVelgen, FailsCleanlyWhenTheFileCannotBeCreated) {
  const std::string report =
      RunCommand({"--sample=ring", "--records=10", "-o", "/nonexistent-directory/x.vel"}, 1);
  EXPECT_NE(report.find("velgen: cannot create /nonexistent-directory/x.vel"), std::string::npos)
      << report;
}
