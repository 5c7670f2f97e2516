/*
 * Checks the reader of files of eight-byte records, which has one open file at a time and one read
 * position shared by ReadRecord and ReadRecords. The test files consist of numbered records that
 * prove their own number, so a wrong order or a torn record is seen. OpenRecordFile returns an
 * error number, ReadRecords returns 0 at the end, and ReadRecord past the end stops the program
 * with 100; without an open file, reads and size stop with 103. Several counts are chosen around
 * RecordBlockRecords, so that reads cross block borders.
 */
#include "runtime/recfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string TempPath(const char* stem) {
  return std::string(::testing::TempDir()) + "/" + stem + "." + std::to_string(getpid());
}

// Record i holds i in bytes 0-3 and its complement in bytes 4-7, so that
// a record out of place or torn across a block boundary shows.
void FillRecord(std::uint8_t record[RecordBytes], std::uint32_t i) {
  std::uint32_t other = ~i;
  for (int b = 0; b < 4; ++b) {
    record[b] = static_cast<std::uint8_t>(i >> (8 * b));
    record[4 + b] = static_cast<std::uint8_t>(other >> (8 * b));
  }
}

std::uint32_t RecordNumber(const std::uint8_t* record) {
  std::uint32_t i = 0, other = 0;
  for (int b = 0; b < 4; ++b) {
    i |= std::uint32_t{record[b]} << (8 * b);
    other |= std::uint32_t{record[4 + b]} << (8 * b);
  }
  // Record 5 reads 05 00 00 00 FA FF FF FF. When the halves disagree the result is 0xffffffff, a
  // number no test writes, so it counts as wrong.
  return i == ~other ? i : 0xffffffffu;
}

std::string WriteRecords(const char* stem, std::uint32_t count, std::size_t extraBytes) {
  std::string path = TempPath(stem);
  FILE* file = std::fopen(path.c_str(), "wb");
  std::uint8_t record[RecordBytes];
  for (std::uint32_t i = 0; i < count; ++i) {
    FillRecord(record, i);
    std::fwrite(record, 1, RecordBytes, file);
  }
  for (std::size_t i = 0; i < extraBytes; ++i) std::fputc(0xaa, file);
  std::fclose(file);
  return path;
}

class RecordFile : public ::testing::Test {
 protected:
  void TearDown() override {
    // Some tests have closed the file already, so CloseRecordFile has to bear a call with none
    // open.
    CloseRecordFile();
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  std::string Make(const char* stem, std::uint32_t count, std::size_t extraBytes = 0) {
    paths_.push_back(WriteRecords(stem, count, extraBytes));
    return paths_.back();
  }
  std::vector<std::string> paths_;
};

TEST_F(RecordFile, SizeCountsWholeRecordsOnly) {
  // {5, 3} is a file of 43 bytes: five records and a rest that does not count.
  const struct {
    std::uint32_t records;
    std::size_t extra;
  } cases[] = {{0, 0}, {0, 7}, {1, 0}, {5, 3}, {1200, 7}};
  for (const auto& c : cases) {
    std::string path = Make("size", c.records, c.extra);
    ASSERT_EQ(OpenRecordFile(ShortString(path)), 0);
    EXPECT_EQ(RecordFileSize(), c.records) << c.records << " records and " << c.extra << " bytes";
    CloseRecordFile();
  }
}

TEST_F(RecordFile, ReadsEveryRecordInOrderAcrossBlocks) {
  // Two full blocks and a part of a third, so that reading crosses two block borders and ends
  // inside a block.
  const std::uint32_t count = RecordBlockRecords * 2 + 77;
  std::string path = Make("blocks", count, 3);
  ASSERT_EQ(OpenRecordFile(ShortString(path)), 0);
  ASSERT_EQ(RecordFileSize(), count);
  std::uint32_t wrong = 0;
  std::uint8_t record[RecordBytes];
  for (std::uint32_t i = 0; i < count; ++i) {
    ReadRecord(record);
    if (RecordNumber(record) != i) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(RecordFile, ReadRecordsHandsOutRunsAcrossBlocks) {
  const std::uint32_t count = RecordBlockRecords + 1000;
  std::string path = Make("runs", count, 5);
  // Runs below, equal to and above the block size; a run is cut to one block at most.
  for (std::size_t run : {std::size_t{500}, std::size_t{777}, RecordBlockRecords, RecordBlockRecords + 9}) {
    ASSERT_EQ(OpenRecordFile(ShortString(path)), 0);
    std::uint32_t next = 0, wrong = 0;
    std::size_t got;
    const std::uint8_t* records = nullptr;
    while ((got = ReadRecords(records, run)) > 0) {
      EXPECT_LE(got, RecordBlockRecords);
      // Before the end a run is full even when it crosses a block border; only the last one, which
      // may be short, is left out of this check.
      if (next + got < count) {
        EXPECT_EQ(got, run < RecordBlockRecords ? run : RecordBlockRecords);
      }
      for (std::size_t k = 0; k < got; ++k) {
        if (RecordNumber(records + k * RecordBytes) != next) ++wrong;
        ++next;
      }
    }
    EXPECT_EQ(next, count) << "runs of " << run;
    EXPECT_EQ(wrong, 0u) << "runs of " << run;
    CloseRecordFile();
  }
}

TEST_F(RecordFile, SingleAndRunReadsMix) {
  std::string path = Make("mixed", 30);
  ASSERT_EQ(OpenRecordFile(ShortString(path)), 0);
  std::uint8_t record[RecordBytes];
  ReadRecord(record);
  EXPECT_EQ(RecordNumber(record), 0u);
  const std::uint8_t* records = nullptr;
  // The single read took record 0, so the run covers 1 to 10 and the next single read gives 11.
  ASSERT_EQ(ReadRecords(records, 10), 10u);
  EXPECT_EQ(RecordNumber(records), 1u);
  EXPECT_EQ(RecordNumber(records + 9 * RecordBytes), 10u);
  ReadRecord(record);
  EXPECT_EQ(RecordNumber(record), 11u);
}

TEST_F(RecordFile, ReopeningStartsTheNewFileFromItsStart) {
  std::string first = Make("first", 10);
  std::string second = Make("second", 10);
  std::uint8_t record[RecordBytes];
  ASSERT_EQ(OpenRecordFile(ShortString(first)), 0);
  ReadRecord(record);
  ReadRecord(record);
  // Opened while the first file is still open at record 2. Both files hold the same numbers, so a
  // position or buffer left over would give 2 instead of 0.
  ASSERT_EQ(OpenRecordFile(ShortString(second)), 0);
  ReadRecord(record);
  EXPECT_EQ(RecordNumber(record), 0u);
}

TEST_F(RecordFile, OpenErrorsAreReturned) {
  std::string folder = TempPath("folder");
  mkdir(folder.c_str(), 0700);
  // Opening a folder for reading succeeds on Linux, so the EISDIR row needs more than a plain
  // open.
  const struct {
    ShortString name;
    int error;
  } cases[] = {
      {ShortString(folder), EISDIR},
      {ShortString(TempPath("missing")), ENOENT},
      {ShortString(""), ENOENT},
      {ShortString(std::string_view("/etc/passwd\0x", 13)), ENOENT},  // never opens the name before the NUL
  };
  for (const auto& c : cases) EXPECT_EQ(OpenRecordFile(c.name), c.error) << c.name.View();
  rmdir(folder.c_str());
}

TEST_F(RecordFile, ReadRecordsGivesNoPartialRecordAtTheEnd) {
  std::string path = Make("tail", 3, 7);
  ASSERT_EQ(OpenRecordFile(ShortString(path)), 0);
  const std::uint8_t* records = nullptr;
  // The file has 3 * 8 + 7 = 31 bytes. The run is cut to the three whole records, and the end is
  // reported as 0, not as a runtime error as with ReadRecord.
  EXPECT_EQ(ReadRecords(records, 10), 3u);
  EXPECT_EQ(ReadRecords(records, 10), 0u);
}

using RecordFileDeathTest = RecordFile;

TEST_F(RecordFileDeathTest, ReadingPastTheEndStopsWith100) {
  std::string path = Make("end", 2, 7);
  // The third read finds only 7 bytes. Exit code 2 would mean that the open failed, 0 that the
  // reader went on past the end.
  EXPECT_EXIT(
      {
        std::uint8_t record[RecordBytes];
        if (OpenRecordFile(ShortString(path)) != 0) std::exit(2);
        ReadRecord(record);
        ReadRecord(record);
        ReadRecord(record);
        std::exit(0);
      },
      ::testing::ExitedWithCode(100), "^Runtime error 100 at ");
}

TEST_F(RecordFileDeathTest, FileThatShrinksAfterOpenStopsWith100) {
  const std::uint32_t count = RecordBlockRecords + 100;
  // One cut falls in the first block and one in the second, each with 3 bytes of a broken record
  // behind it.
  for (std::uint32_t keep : {std::uint32_t{5}, std::uint32_t{RecordBlockRecords + 10}}) {
    // Made anew each round, because the child shortens the real file on disk.
    std::string path = Make("shrink", count);
    // The child takes size before the cut and reads up to it, so it runs out of records whether or
    // not the first block was already in memory.
    EXPECT_EXIT(
        {
          std::uint8_t record[RecordBytes];
          if (OpenRecordFile(ShortString(path)) != 0) std::exit(2);
          std::int64_t size = RecordFileSize();
          ReadRecord(record);  // the first block may be read before the file shrinks
          if (truncate(path.c_str(), off_t{keep} * 8 + 3) != 0) std::exit(3);
          for (std::int64_t i = 1; i < size; ++i) ReadRecord(record);
          std::exit(0);
        },
        ::testing::ExitedWithCode(100), "^Runtime error 100 at ")
        << "kept " << keep;
  }
}

TEST_F(RecordFileDeathTest, NoFileOpenStopsWith103) {
  std::uint8_t record[RecordBytes];
  const std::uint8_t* records = nullptr;
  EXPECT_EXIT(ReadRecord(record), ::testing::ExitedWithCode(103), "^Runtime error 103 at ");
  EXPECT_EXIT(ReadRecords(records, 1), ::testing::ExitedWithCode(103), "^Runtime error 103 at ");
  EXPECT_EXIT(RecordFileSize(), ::testing::ExitedWithCode(103), "^Runtime error 103 at ");
}

}  // namespace
