/*
 * Checks the percentage displays at four levels: their effect on the console's screen model, a
 * whole run against the same displays one by one, both passes over a real file, and the text
 * itself against FormatReal. Where two ways are compared, the slower one is the reference. The
 * console and standard output belong to the whole process, so a check that shows something
 * redirects the descriptor first, then calls InitConsole, and puts the descriptor back at the end.
 * Text the console still holds must be flushed before the descriptor changes or the output is
 * read.
 */
#include "analysis/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "analysis/fastpass.h"
#include "runtime/console.h"
#include "runtime/extended.h"
#include "runtime/recfile.h"
#include "tests/analysis_progress_fixture.h"
#include "runtime/formatreal.h"
#include "runtime/runerror.h"

namespace {

// The console's text screen model, row by row, trailing blanks dropped.
std::string Row(int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += ScreenChar(column, row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an empty
  // string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Gives each display test a newly initialised console. SetUp and TearDown must stay a pair: the
// first replaces the process's standard output, the second gives it back for the test framework's
// own report.
class ShowProgressTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitRunTime();
    InitFloatingPoint();
  }
  void SetUp() override {
    // The console on a pipe into nowhere: only its screen model is looked at.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    std::FILE* sink = std::fopen("/dev/null", "w");
    dup2(fileno(sink), STDOUT_FILENO);
    std::fclose(sink);
    InitConsole();
    TextMode3();
  }
  void TearDown() override {
    // Has to precede dup2: buffered display text would otherwise come out on the restored standard
    // output.
    Flush();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  int saved_ = -1;
};

TEST_F(ShowProgressTest, EachDisplayOverwritesThePreviousInPlace) {
  GotoXY(1, 2);
  ShowProgress(0, 1200);
  ShowProgress(500, 1200);
  ShowProgress(1000, 1200);
  EXPECT_EQ(Row(2), "%83.33");
  EXPECT_EQ(Row(3), "");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  ShowProgress(1200, 1200);
  EXPECT_EQ(Row(2), "%100.00");
}

TEST_F(ShowProgressTest, DisplaysStandOnSuccessiveRowsFromTheLastRow) {
  // Each display's line end scrolls the screen up, and the cursor goes back
  // to the last row, now blank.
  GotoXY(1, 25);
  ShowProgress(0, 3);
  ShowProgress(1, 3);
  ShowProgress(2, 3);
  // The first text was written on row 25 and three line ends moved it up to 25 - 3 = 22; the last
  // one moved only once.
  EXPECT_EQ(Row(22), "%0.00");
  EXPECT_EQ(Row(23), "%33.33");
  EXPECT_EQ(Row(24), "%66.67");
  EXPECT_EQ(Row(25), "");
  EXPECT_EQ(WhereY(), 25);
}

TEST_F(ShowProgressTest, DisplayStartsAtTheCursorColumn) {
  GotoXY(10, 4);
  ShowProgress(1, 8);
  EXPECT_EQ(Row(4), "         %12.50");
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 4);
}

// ---- A run of displays at once against the displays one by one ----

// Where the printed difference begins, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  // If one string is a prefix of the other, at stops at the shorter length, so it never passes the
  // end of either and the substr below cannot throw. The excerpt shows up to 24 bytes before the
  // difference and 40 from it on.
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  auto around = [at](const std::string& s) {
    const std::size_t from = at < 24 ? 0 : at - 24;
    return testing::PrintToString(s.substr(from, 64));
  };
  return "at byte " + std::to_string(at) + ": " + around(a) + " against " + around(b);
}

TEST(ShowProgressRun, LeavesTheBytesTheScreenAndTheCursorOfTheDisplaysOneByOne) {
  using progresstest::Face;
  using progresstest::Start;
  // One case of the table; an empty start means a file as output and the cursor at column 1, row
  // 2. Many cases sit on an edge: %100.00 takes 7 columns, so from column 73 it ends in 79 and
  // from 74 it reaches 80. Near the 32-bit end the last display is 2147483500, and the next sum,
  // 2147484000, no longer fits in 32 bits.
  struct Run {
    const char* what;
    std::int32_t first, last, step, total;
    Start start;
  } runs[] = {
      {"a chunk of a 2M-record pass", 0, 32500, 500, 2000000, {}},
      {"a later chunk", 32768 * 7 + 232, 32768 * 8 - 1 - 267, 500, 2000000, {}},
      {"1000 records", 0, 500, 500, 1000, {}},
      {"1001 records, to 100.00", 0, 1001, 500, 1001, {}},
      {"125000 records", 0, 124500, 500, 125000, {}},
      {"one display", 500, 500, 500, 1200, {}},
      {"more than a block", 0, 149500, 500, 150000, {}},
      {"near the 32-bit end", 2147482500, 2147483646, 500, 2147483647, {}},
      {"half hundredths, up", 1, 19999, 2, 20000, {}},
      {"the last row, three", 0, 2, 1, 3, {Face::Pipe, 25, 1, 25}},
      {"the last row, 24 scroll", 0, 23, 1, 24, {Face::Pipe, 25, 5, 25}},
      {"the last row, 25 scroll", 0, 24, 1, 25, {Face::Pipe, 25, 5, 25}},
      {"the last row, a chunk scrolls", 0, 32500, 500, 2000000, {Face::Pipe, 25, 3, 25}},
      {"the last row, blocks", 0, 149500, 500, 150000, {Face::Pipe, 25, 1, 25}},
      {"the row above the last", 0, 32500, 500, 40000, {Face::Pipe, 25, 1, 24}},
      {"100.00 ends in column 79", 99999, 99999, 1, 100000, {Face::Pipe, 25, 73, 3}},
      {"100.00 reaches column 80", 99999, 99999, 1, 100000, {Face::Pipe, 25, 74, 3}},
      {"0.00 ends in column 79", 0, 1, 1, 1000, {Face::Pipe, 25, 75, 3}},
      {"0.00 reaches column 80", 0, 1, 1, 1000, {Face::Pipe, 25, 76, 3}},
      {"100.00 reaches column 80 of row 24", 99999, 99999, 1, 100000, {Face::Pipe, 25, 74, 24}},
      {"100.00 reaches column 80 of row 25", 99999, 99999, 1, 100000, {Face::Pipe, 25, 74, 25}},
      {"wraps onto the next row", 0, 3, 1, 7, {Face::Pipe, 25, 78, 3}},
      {"wraps on the last row", 0, 3, 1, 7, {Face::Pipe, 25, 77, 25}},
      {"after text on its line", 0, 4500, 500, 5000, {Face::Pipe, 25, 1, 2, "Analyzing"}},
      {"after text and a move", 0, 4500, 500, 5000, {Face::Pipe, 25, 1, 2, "Analyzing", true}},
      {"quiet", 0, 32500, 500, 2000000, {Face::Pipe, 25, 1, 2, "", false, true}},
      {"beyond the total", 0, 1500, 500, 1000, {}},
      {"screen, a chunk", 0, 32500, 500, 2000000, {Face::Terminal}},
      {"screen, to 100.00", 0, 1001, 500, 1001, {Face::Terminal}},
      {"screen, the last row", 0, 32500, 500, 2000000, {Face::Terminal, 25, 1, 25}},
      {"screen, reaches column 80", 0, 1, 1, 1000, {Face::Terminal, 25, 76, 3}},
      {"screen, after text", 0, 4500, 500, 5000, {Face::Terminal, 25, 1, 2, "Analyzing"}},
      {"screen of 6 rows, row 2", 0, 32500, 500, 2000000, {Face::Terminal, 6, 1, 2}},
      {"screen of 6 rows, the last row", 0, 2, 1, 3, {Face::Terminal, 6, 1, 25}},
      {"prompt", 0, 4500, 500, 5000, {Face::Prompt, 25, 1, 2, "Analyzing"}},
  };
  for (const Run& run : runs) {
    const auto oneByOne = progresstest::ShowOnConsole(run.start, run.first, run.last, run.step, run.total, false);
    const auto atOnce = progresstest::ShowOnConsole(run.start, run.first, run.last, run.step, run.total, true);
    EXPECT_EQ(atOnce.bytes, oneByOne.bytes) << run.what << ", " << FirstDifference(atOnce.bytes, oneByOne.bytes);
    EXPECT_EQ(atOnce.screen, oneByOne.screen) << run.what;
    EXPECT_EQ(atOnce.x, oneByOne.x) << run.what;
    EXPECT_EQ(atOnce.y, oneByOne.y) << run.what;
    // The displays themselves reached the bytes (their decimal point: the
    // text after them may stand on their "%").
    EXPECT_EQ(oneByOne.bytes.find('.') != std::string::npos, !run.start.quiet) << run.what;
  }
}

// Both passes over a file of total records (zeros) as the program runs them,
// the console on a file; what was written.
std::string PassesShown(std::int32_t total, ProgressDisplay display) {
  const std::string path = testing::TempDir() + "progress_passes_" + std::to_string(getpid()) + ".vel";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  // EXPECT_NE records the failure but goes on, and ASSERT_NE cannot be used in a function that
  // returns a value, hence this explicit return.
  if (file == nullptr) return "";
  // Extending the empty file fills it with zero bytes, 8 for each record: 1,000,000 records make
  // 8,000,000 bytes.
  EXPECT_EQ(ftruncate(fileno(file), off_t{total} * 8), 0);
  std::fclose(file);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int out = memfd_create("passes-out", 0);
  dup2(out, STDOUT_FILENO);
  InitConsole();
  TextMode3();
  EXPECT_EQ(OpenRecordFile(ShortString(path.c_str())), 0);
  StreamEnergySum(total, display);
  CloseRecordFile();
  EXPECT_EQ(OpenRecordFile(ShortString(path.c_str())), 0);
  std::uint64_t counts[BinSlots];
  StreamBinCounts(total, 639, 1.0, counts, display);
  CloseRecordFile();
  Flush();
  std::string written;
  // out shares its file offset with the standard output duplicated from it, which now stands
  // behind the last byte written; without the rewind the read would find nothing.
  lseek(out, 0, SEEK_SET);
  char chunk[65536];
  for (ssize_t n; (n = read(out, chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  InitConsole();
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(out);
  close(saved);
  std::remove(path.c_str());
  return written;
}

// The passes hand ShowProgress a chunk's displays at once; any other display
// (here one that only calls it) sees them one by one.
TEST(ShowProgressRun, ThePassesShowAFileAsTheDisplaysOneByOne) {
  InitRunTime();
  InitFloatingPoint();
  // On the calling thread (a few chunks), and on the workers.
  for (std::int32_t total : {1001, 3 * 32768 + 777, 1000000}) {
    const std::string atOnce = PassesShown(total, ShowProgress);
    const std::string oneByOne = PassesShown(total, [](std::int32_t done, std::int32_t all) { ShowProgress(done, all); });
    EXPECT_EQ(atOnce, oneByOne) << total << ", " << FirstDifference(atOnce, oneByOne);
    // Each pass shows one line per started 500 records: 1001 records give (1001 + 499) / 500 = 3,
    // so 6 line ends for both passes. This also keeps two equally empty outputs from passing.
    EXPECT_EQ(std::count(oneByOne.begin(), oneByOne.end(), '\n'), 2 * ((total + 499) / 500)) << total;
  }
}

// ---- The progress text ----

ShortString SlowPercent(std::int32_t done, std::int32_t total) {
  // The reference for FormatPercent: 500 of 1200 is divided in Extended, 0.41666..., then
  // multiplied by 100 and rounded to 41.67. total must not be zero.
  return FormatReal(static_cast<Extended>(done) / static_cast<Extended>(total) * 100.0L, 0, 2);
}

// The fixed texts pin the formatter as well, so both ways cannot agree on a wrong answer. Exact
// halves go up, 1/20000 being 0.005 and shown as 0.01, while 1/20001 falls just below and gives
// 0.00.
TEST(FormatPercent, WritesTheDisplaysOfThePassesAsTheFormatterDoes) {
  struct Row {
    std::int32_t done, total;
    const char* text;
  } rows[] = {{0, 1200, "0.00"},    {500, 1200, "41.67"}, {1000, 1200, "83.33"},
              {1200, 1200, "100.00"}, {1, 200, "0.50"},    {1, 20000, "0.01"},  // 0.005 up
              {1, 20001, "0.00"},     {99999, 100000, "100.00"}, {83330, 200000, "41.67"},  // 41.665
              {500, 50000000, "0.00"}, {2500, 50000000, "0.01"}, {49999500, 50000000, "100.00"}};
  for (const Row& row : rows) {
    EXPECT_EQ(FormatPercent(row.done, row.total).View(), row.text) << row.done << "/" << row.total;
    EXPECT_EQ(FormatPercent(row.done, row.total).View(), SlowPercent(row.done, row.total).View());
  }
}

// Every display of files of several sizes, and a million random fractions,
// many of them next to a half hundredth.
TEST(FormatPercent, AgreesWithTheFormatterOnEveryDisplay) {
  for (std::int32_t total : {1, 7, 500, 1000, 1200, 99999, 200000, 4097000, 50000000, 2147483647}) {
    const std::int32_t step = total > 50000000 ? 500 * 97 : 500;
    // Stopping below total - step keeps done += step within 32 bits. For totals up to 500 the loop
    // does not run, and only the full count below is checked.
    for (std::int32_t done = 0; done < total - step; done += step) {
      ASSERT_EQ(FormatPercent(done, total).View(), SlowPercent(done, total).View()) << done << "/" << total;
    }
    ASSERT_EQ(FormatPercent(total, total).View(), SlowPercent(total, total).View());
  }
  std::mt19937_64 random(11);
  for (int n = 0; n < 1'000'000; ++n) {
    const auto total = static_cast<std::int32_t>(random() % 2147483647 + 1);
    // total + 1 is formed in 64 bits because total can be 2147483647; done may equal total.
    std::int32_t done = static_cast<std::int32_t>(random() % (static_cast<std::uint64_t>(total) + 1));
    if (n % 2 == 0) {
      // Next to (j + 1/2) / 10000 of the total.
      const std::int64_t j = static_cast<std::int64_t>(random() % 10000);
      // With total 20000 and j = 0 the quotient is 1, so done becomes 0, 1 or 2: below, on and
      // above the half hundredth 0.005.
      done = static_cast<std::int32_t>(std::min<std::int64_t>(total, (2 * j + 1) * total / 20000 +
                                                                         static_cast<std::int64_t>(random() % 3) - 1));
      // A small total can make the quotient 0, and the offset of -1 would then give a negative
      // count.
      if (done < 0) done = 0;
    }
    ASSERT_EQ(FormatPercent(done, total).View(), SlowPercent(done, total).View()) << done << "/" << total;
  }
}

}  // namespace
