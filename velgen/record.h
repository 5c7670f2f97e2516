// Velocity records as velhist reads them: 8 bytes, two signed 16.16
// fixed-point components, little-endian (fraction word, then integer word).
// Values are rounded to the nearest 1/65536 (ties to even); a value outside
// -32768 .. 32768 - 1/65536 is clamped to the nearer end and counted.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr int kRecordBytes = 8;

/// At the start of main: a standard descriptor that is closed would be the
/// number the next open takes (the report would go into the output file);
/// each closed one gets /dev/null instead, and a closed standard output is
/// remembered, so that writing to it still fails.
void ReserveStandardFiles();
bool StandardOutputWasClosed();

/// value * 65536 rounded to nearest, clamped to the 32-bit range; clamped is
/// set when the value did not fit (value must not be NaN).
std::int32_t ToFixed1616(double value, bool& clamped);

/// Writes one record into out[0..7]; returns how many components were clamped.
int EncodeRecord(double vx, double vy, unsigned char* out);

/// Streams records into a file through a large buffer. The file is whole or
/// not there: it replaces an older one only once it is complete (see
/// runtime/outfile.h). After the first failed write nothing more is encoded.
class RecordWriter {
 public:
  RecordWriter() = default;
  /// An open file not closed is thrown away.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  /// Begins the file; false (and a message in Error()) on failure. Standard
  /// output, as "-" or by any name of it (/dev/stdout, the file it is
  /// redirected to), is written through its descriptor, never opened anew;
  /// a terminal there is refused, the records being binary.
  bool Open(const std::string& path);
  void Put(double vx, double vy);
  /// True once a write has failed: the caller may stop making records.
  bool Failed() const { return failed_; }
  /// Flushes and puts the file in place; false when any write, the sync or
  /// the rename failed, and then no file replaces the older one.
  bool Close();

  std::uint64_t Records() const { return records_; }
  std::uint64_t ClampedComponents() const { return clamped_; }
  const std::string& Error() const { return error_; }

 private:
  void Flush();

  int fd_ = -1;
  bool standard_output_ = false;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t clamped_ = 0;
  bool failed_ = false;
  std::string error_;
};
