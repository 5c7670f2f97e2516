#include "velgen/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "runtime/outfile.h"
#include "runtime/visible.h"

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 22;

void PutLittle32(std::uint32_t word, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
}

bool StandardOutputClosed = false;

bool NamesStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat named, standard;
  return stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
         named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

}  // namespace

void ReserveStandardFiles() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself: the ones below are open by now.
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd == STDOUT_FILENO) StandardOutputClosed = true;
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

bool StandardOutputWasClosed() { return StandardOutputClosed; }

std::int32_t ToFixed1616(double value, bool& clamped) {
  assert(!std::isnan(value));
  // Scaling by a power of two is exact, and nearbyint rounds ties to even in
  // the default mode, so the result does not depend on the machine.
  const double raw = std::nearbyint(value * 65536.0);
  clamped = false;
  if (raw < -2147483648.0) {
    clamped = true;
    return INT32_MIN;
  }
  if (raw > 2147483647.0) {
    clamped = true;
    return INT32_MAX;
  }
  return static_cast<std::int32_t>(raw);
}

int EncodeRecord(double vx, double vy, unsigned char* out) {
  bool clamped_x = false;
  bool clamped_y = false;
  // Two's complement: the low word is the fraction, the high word the floor.
  PutLittle32(static_cast<std::uint32_t>(ToFixed1616(vx, clamped_x)), out);
  PutLittle32(static_cast<std::uint32_t>(ToFixed1616(vy, clamped_y)), out + 4);
  return int{clamped_x} + int{clamped_y};
}

RecordWriter::~RecordWriter() {
  if (fd_ >= 0 && !standard_output_) EndOutputFile(false);
}

bool RecordWriter::Open(const std::string& path) {
  assert(fd_ < 0);
  standard_output_ = NamesStandardOutput(path);
  const std::string shown = path == "-" ? "standard output" : VisibleText(path);
  if (standard_output_) {
    if (StandardOutputClosed) {
      error_ = shown + ": " + std::strerror(EBADF);
      return false;
    }
    if (isatty(STDOUT_FILENO) == 1) {
      error_ = shown + ": it is a terminal, and the records are binary (redirect it to a file or a pipe)";
      return false;
    }
    fd_ = STDOUT_FILENO;
  } else {
    fd_ = BeginOutputFile(path.c_str());
  }
  if (fd_ < 0) {
    error_ = shown + ": " + OutputFileReason();
    return false;
  }
  buffer_.resize(kBufferBytes);
  used_ = 0;
  records_ = 0;
  clamped_ = 0;
  failed_ = false;
  return true;
}

void RecordWriter::Put(double vx, double vy) {
  assert(fd_ >= 0);
  if (failed_) return;
  if (used_ + kRecordBytes > buffer_.size()) Flush();
  clamped_ += static_cast<std::uint64_t>(EncodeRecord(vx, vy, buffer_.data() + used_));
  used_ += kRecordBytes;
  ++records_;
}

void RecordWriter::Flush() {
  if (!failed_ && !WriteWhole(fd_, buffer_.data(), used_)) {
    failed_ = true;
    error_ = std::string("write failed: ") + std::strerror(errno);
  }
  used_ = 0;
}

bool RecordWriter::Close() {
  assert(fd_ >= 0);
  Flush();
  const bool placed = standard_output_ || EndOutputFile(!failed_);
  fd_ = -1;
  if (!placed && !failed_) {
    failed_ = true;
    error_ = std::string("write failed: ") + OutputFileReason();
  }
  return !failed_;
}
