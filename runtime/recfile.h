// The velocity file: a file of 8-byte records, opened for reading with the error
// returned as a code, read front to back in large blocks. One file at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/shortstring.h"

constexpr std::size_t RecordBytes = 8;
/// Records held by one block of the file's buffer: the most ReadRecords gives.
constexpr std::size_t RecordBlockRecords = (std::size_t{1} << 20) / RecordBytes;

/// 0 on success, else the system's error number (errno); a folder is refused.
int OpenRecordFile(const ShortString& name);
/// The system's message for an error number from OpenRecordFile.
const char* OpenErrorText(int code);
/// Size in whole records (size div 8). A failure stops with run-time error 100.
std::int64_t RecordFileSize();
/// The next record. A read that fails or comes short stops with error 100;
/// a file that is not open with error 103.
void ReadRecord(std::uint8_t record[RecordBytes]);
/// Up to count further records without copying (pointer into the block, valid
/// until the next read); returns how many, which is less than count only at
/// the end of the file or when count exceeds RecordBlockRecords. Errors as
/// ReadRecord.
std::size_t ReadRecords(const std::uint8_t*& records, std::size_t count);
/// Nothing to do when no file is open.
void CloseRecordFile();
/// The file itself, whatever name reached it: equal for two opens of the
/// same file, different when another file took the name in between.
struct FileIdentity {
  std::uint64_t Device = 0, Inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
/// Of the open file; all zero when none is open.
FileIdentity RecordFileIdentity();
/// The open file's descriptor (-1 when none is open), for readers that fetch
/// blocks at known offsets with pread beside the reader above.
int RecordFileDescriptor();
