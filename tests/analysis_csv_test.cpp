/*
 * Runs both analysis passes on small velocity files built in memory, writes the histogram as CSV
 * and checks the result. The writer takes its rows from state the passes leave behind, so each
 * test calls RunPasses before writing; the fixture clears that state and gives each test a fresh
 * folder. Two tests compare the numbers with hand-worked counts and the expected density. The
 * others look at the path: failed and cut-short writes, a FIFO, a symbolic link, and a path set
 * beforehand.
 */
#include "analysis/csv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/theory.h"
#include "analysis/velocity.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/float48.h"
#include "runtime/runerror.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 1.0 as a raw 16.16 value.
constexpr std::int32_t One = 65536;

// Records of two components given as raw 16.16 values, the first one (vx, vy)
// and then `rest` samples at rest.
Bytes Records(std::int32_t vx, std::int32_t vy, int rest) {
  Bytes bytes;
  for (int r = 0; r <= rest; ++r)
    for (std::int32_t raw : {r == 0 ? vx : 0, r == 0 ? vy : 0}) {
      const auto u = static_cast<std::uint32_t>(raw);
      // Low byte first: 3 * One is 0x00030000 and goes out as 00 00 03 00.
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(u >> shift));
    }
  return bytes;
}

struct Row {
  long bin;
  Extended speed;
  long count;
  double expected;
};

struct Table {
  std::string header;
  std::vector<Row> rows;
};

// A file that cannot be opened gives an empty header and no rows, which the callers' checks then
// catch. An empty bin or count field makes std::stol throw.
Table ReadCsv(const std::string& path) {
  std::ifstream in(path);
  Table table;
  std::getline(in, table.header);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string bin, speed, count, expected, more;
    std::getline(fields, bin, ',');
    std::getline(fields, speed, ',');
    std::getline(fields, count, ',');
    std::getline(fields, expected, ',');
    EXPECT_FALSE(std::getline(fields, more, ',')) << "a fifth field in " << line;
    // std::stol would read "2.5" as 2 without complaint, so the text itself is checked for digits
    // alone.
    EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << "count not a whole number: " << line;
    table.rows.push_back({std::stol(bin), std::strtold(speed.c_str(), nullptr), std::stol(count),
                          std::strtod(expected.c_str(), nullptr)});
  }
  return table;
}

// The order of a directory listing is unspecified, so tests compare names only where a single
// entry is expected and otherwise just the number of entries.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CsvTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InitRunTime();
    InitFloatingPoint();
    InitConsole();
  }
  void SetUp() override {
    // This state belongs to the process, not to the fixture, so without the resets one test's
    // counts and CSV path would carry over into the next.
    ResetVelocityState();
    ResetCsvState();
    // mkdtemp replaces the six X in place, hence the writable string.
    std::string pattern = fs::temp_directory_path() / "velhist-csv-XXXXXX";
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// Both passes over bytes with binCount bins; their console output is dropped.
  void RunPasses(const Bytes& bytes, std::int16_t binCount) {
    const std::string path = dir_ / "run.vel";
    {
      // The inner block closes the stream, so all bytes are in the file before the passes open it.
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Both buffers are emptied before descriptor 1 is redirected, or earlier output would vanish
    // into /dev/null. The Flush before the second dup2 does the reverse: it keeps the passes' text
    // off the real standard output.
    Flush();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    SetBinCount(binCount);
    AnalyzeVelocities(ShortString(path));
    FillBinSpeeds();
    FitVelocities(ShortString(path), HistogramForCounting());
    Flush();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    // With the input gone, the folder holds only what a test or the CSV writer puts there, which
    // the checks on Entries rely on.
    fs::remove(path);
  }

  fs::path dir_;
};

TEST_F(CsvTest, RowsHoldTheHistogramAndTheExpectedCounts) {
  struct Case {
    const char* what;
    Bytes records;
    std::int16_t binCount;
    long plotted;  // samples in bins 0 to binCount - 1, worked out by hand
  };
  const Case cases[] = {
      // SpeedRange 12.5: speed 5 goes to bin 5 * 639 / 12.5 = 255.6, so 256.
      {"two samples", Records(3 * One, 4 * One, 1), 639, 2},
      // SpeedRange 5 * sqrt(12.5 / 50) = 2.5: speed 5 goes to bin 8, which has
      // a speed but lies beyond the four plotted bins.
      {"one in a bin beyond BinCount", Records(3 * One, 4 * One, 49), 4, 49},
      // SpeedRange 5 * sqrt(12.5 / 41) = 2.76: speed 5 would go to bin 1157,
      // beyond the table.
      {"one beyond the table", Records(3 * One, 4 * One, 40), 639, 40},
      // Speed 1.25 (raw 0x14000) among 3 at rest: SpeedRange 5 * sqrt(0.78125 / 4)
      // = 2.2097, bin 1.25 * 7 / 2.2097 = 3.96, so 4.
      {"a slow one", Records(0x14000, 0, 3), 7, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp ran once for the whole test, so each further case has to clear the previous one's
    // results itself.
    ResetVelocityState();
    RunPasses(c.records, c.binCount);
    const std::string path = dir_ / "out.csv";
    ASSERT_TRUE(WriteHistogramCsv(path.c_str()));
    const Table table = ReadCsv(path);
    EXPECT_EQ(table.header, "bin,speed,count,expected");
    ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(c.binCount));

    const double samples = SampleCount();
    // beta is the inverse of the mean of v * v / 2. In the first case the energy sum is 25 / 2 =
    // 12.5 over 2 samples, so beta is 0.16.
    const double beta = samples / EnergySum();
    const double width = SpeedRange() / c.binCount;
    long sum = 0;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      const Row& row = table.rows[i];
      EXPECT_EQ(row.bin, static_cast<long>(i));
      // The speed, read back and stored again, is the stored Float48.
      const Float48 stored = Histogram()[i].Speed, read = ToFloat48(row.speed);
      EXPECT_EQ(std::memcmp(read.Bytes, stored.Bytes, 6), 0) << "bin " << i;
      EXPECT_EQ(static_cast<Extended>(row.count), ToExtended(Histogram()[i].Count)) << "bin " << i;
      const double v = static_cast<double>(row.speed);
      const double expected = samples * width * beta * v * std::exp(-beta * v * v / 2.0);
      // The tolerance is relative; the tiny absolute term keeps it above zero where the expected
      // count is zero.
      EXPECT_NEAR(row.expected, expected, 1e-9 * expected + 1e-300) << "bin " << i;
      sum += row.count;
    }
    // Samples outside the plotted bins have no row, so the sum may fall short of the sample count:
    // 49 of 50 in the second case.
    EXPECT_EQ(sum, c.plotted);
  }
}

TEST_F(CsvTest, ExpectedCountsOfAFullHistogramAddUpToAboutTheSampleCount) {
  // Speeds 1 to 20 in steps of 1: the integral of the density up to SpeedRange
  // (5 * Vrms) misses only exp(-12.5) of it, the sum over bins is close to it.
  Bytes bytes;
  for (int s = 1; s <= 20; ++s) {
    // With no samples at rest added, each call yields a single record, twenty in all.
    const Bytes one = Records(s * One, 0, 0);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  RunPasses(bytes, 639);
  const std::string path = dir_ / "out.csv";
  ASSERT_TRUE(WriteHistogramCsv(path.c_str()));
  double sum = 0.0;
  for (const Row& row : ReadCsv(path).rows) sum += row.expected;
  // exp(-12.5) is about 4e-6, so nearly all of the 1e-3 tolerance is left for the difference
  // between a sum over 639 bins and the integral.
  EXPECT_NEAR(sum, 20.0, 20.0 * 1e-3);
}

TEST_F(CsvTest, FailedWriteIsReportedAndLeavesNothingBehind) {
  RunPasses(Records(3 * One, 4 * One, 1), 639);
  struct Case {
    const char* what;
    std::string path;
    const char* reason;
  };
  // A folder in the way of the rename: the whole table was written first.
  fs::create_directory(dir_ / "taken");
  const Case cases[] = {
      {"no such folder", (dir_ / "missing" / "out.csv").string(), "No such file or directory"},
      {"a folder at the path", (dir_ / "taken").string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteHistogramCsv(c.path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velhist: cannot write " + c.path + ": " + c.reason + "\n");
    // Both cases share the folder, so "taken" is there each time; a leftover temporary file would
    // show up as a second name.
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"taken"});
  }
}

TEST_F(CsvTest, WriteCutShortKeepsTheOlderFile) {
  RunPasses(Records(3 * One, 4 * One, 1), 639);
  const fs::path path = dir_ / "out.csv";
  { std::ofstream(path) << "older\n"; }
  // A file size limit far below the table's makes a write fail half-way.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 1000;
  // The default action of SIGXFSZ ends the process; when it is ignored, the write fails with
  // EFBIG, the "File too large" expected below.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  const bool ok = WriteHistogramCsv(path.c_str());
  // The limit holds for the whole process, so it is lifted before any check can fail and report.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velhist: cannot write " + path.string() + ": File too large\n");
  EXPECT_EQ(ReadText(path), "older\n");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"out.csv"});
}

TEST_F(CsvTest, FifoIsWrittenInPlaceNotReplaced) {
  RunPasses(Records(3 * One, 4 * One, 1), 639);
  const fs::path file = dir_ / "table.csv", fifo = dir_ / "fifo";
  // The same table in a regular file is the reference for what comes out of the pipe.
  ASSERT_TRUE(WriteHistogramCsv(file.c_str()));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there before the write, so the writer's open does not wait;
  // the table (about 24 KB) fits in the pipe.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const bool ok = WriteHistogramCsv(fifo.c_str());
  std::string read;
  char buffer[4096];
  // The loop ends at 0 once the writer has closed its end. Should a writer still hold the pipe
  // open, the non-blocking read returns -1 instead of hanging. The :: is needed because the local
  // string hides the function's name.
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
  close(reader);
  EXPECT_TRUE(ok);
  EXPECT_EQ(read, ReadText(file));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Entries(dir_).size(), 2u);
}

TEST_F(CsvTest, SymbolicLinkIsKeptAndItsFileWritten) {
  RunPasses(Records(3 * One, 4 * One, 1), 639);
  const fs::path file = dir_ / "table.csv", target = dir_ / "target.csv", link = dir_ / "link.csv";
  ASSERT_TRUE(WriteHistogramCsv(file.c_str()));
  { std::ofstream(target) << "older, and longer than nothing\n"; }
  // A relative target is resolved from the link's own folder, not from the working directory.
  fs::create_symlink("target.csv", link);
  EXPECT_TRUE(WriteHistogramCsv(link.c_str()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadText(target), ReadText(file));
  // The reference table, the target and the link; a fourth entry would be a leftover.
  EXPECT_EQ(Entries(dir_).size(), 3u);
}

TEST_F(CsvTest, PathSetByTheOptionIsWrittenOnlyWhenGiven) {
  RunPasses(Records(3 * One, 4 * One, 1), 639);
  WriteCsvIfAsked();
  // No path has been set since ResetCsvState in SetUp, and RunPasses removed its input, so any
  // entry here would come from an unasked write.
  EXPECT_TRUE(Entries(dir_).empty());
  const std::string path = dir_ / "asked.csv";
  SetCsvPath(path);
  WriteCsvIfAsked();
  EXPECT_EQ(ReadCsv(path).rows.size(), 639u);
}

}  // namespace
