#include "analysis/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/theory.h"
#include "analysis/velocity.h"
#include "runtime/extended.h"
#include "runtime/float48.h"

namespace {

constexpr int PathSize = 4096;
char CsvPath[PathSize] = "";
bool CsvPathTooLong = false;
char TempPath[PathSize + 8];
char Reason[200];
// One row: an index, two reals of at most about 25 characters and a count.
char Line[128];

void SetReason(int error) { std::snprintf(Reason, sizeof Reason, "%s", std::strerror(error)); }

bool WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      SetReason(errno);
      return false;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteRows(int fd) {
  if (!WriteAll(fd, "bin,speed,count,expected\n", 25)) return false;
  const HistogramTable& table = Histogram();
  for (std::int32_t i = 0; i < BinCount(); ++i) {
    // Every Count is a whole number below 2^31, so the rounding is exact.
    const std::int32_t count = RoundEven(ToExtended(table[i].Count));
    const int length = std::snprintf(Line, sizeof Line, "%" PRId32 ",%.17Lg,%" PRId32 ",%.10Lg\n", i,
                                     ToExtended(table[i].Speed), count, ExpectedBinCount(i));
    if (!WriteAll(fd, Line, static_cast<std::size_t>(length))) return false;
  }
  return true;
}

bool WriteInPlace(const char* path) {
  const int fd = open(path, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    SetReason(errno);
    return false;
  }
  bool ok = WriteRows(fd);
  if (close(fd) != 0 && ok) {
    SetReason(errno);
    ok = false;
  }
  return ok;
}

bool WriteAtomically(const char* path) {
  // A rename over a FIFO, a device or a symbolic link would replace it by a
  // regular file (/dev/stdout is a link, and root may write /dev): a path that
  // is not a regular file itself is written in place, also when it is a link
  // to one. A folder goes the usual way, and the rename refuses it.
  struct stat status;
  if (lstat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
    return WriteInPlace(path);
  if (std::snprintf(TempPath, sizeof TempPath, "%s.XXXXXX", path) >= static_cast<int>(sizeof TempPath)) {
    SetReason(ENAMETOOLONG);
    return false;
  }
  const int fd = mkstemp(TempPath);
  if (fd < 0) {
    SetReason(errno);
    return false;
  }
  // mkstemp creates the file for its owner only; the table gets the usual
  // permissions of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool ok = WriteRows(fd);
  if (ok && fsync(fd) != 0) {
    SetReason(errno);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    SetReason(errno);
    ok = false;
  }
  if (ok && std::rename(TempPath, path) != 0) {
    SetReason(errno);
    ok = false;
  }
  if (!ok) unlink(TempPath);
  return ok;
}

}  // namespace

void SetCsvPath(std::string_view path) {
  // A path that does not fit is kept as far as it goes only for the message;
  // the write then fails rather than going to a shorter name.
  CsvPathTooLong = path.size() >= sizeof CsvPath;
  const std::size_t length = CsvPathTooLong ? sizeof CsvPath - 1 : path.size();
  std::memcpy(CsvPath, path.data(), length);
  CsvPath[length] = '\0';
}

void WriteCsvIfAsked() {
  if (CsvPath[0] != '\0') WriteHistogramCsv(CsvPath);
}

bool WriteHistogramCsv(const char* path) {
  bool ok;
  if (path == CsvPath && CsvPathTooLong) {
    SetReason(ENAMETOOLONG);
    ok = false;
  } else {
    ok = WriteAtomically(path);
  }
  if (!ok) std::fprintf(stderr, "velhist: cannot write %s: %s\n", path, Reason);
  return ok;
}

void ResetCsvState() {
  CsvPath[0] = '\0';
  CsvPathTooLong = false;
}
