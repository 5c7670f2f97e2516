#include "runtime/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

char TargetPath[4096];
char TempPath[sizeof TargetPath + 8];
int Descriptor = -1;
bool InPlace = false;

}  // namespace

int BeginOutputFile(const char* path) {
  if (std::snprintf(TargetPath, sizeof TargetPath, "%s", path) >= static_cast<int>(sizeof TargetPath)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // lstat, so that a link is written through rather than replaced. A folder
  // goes the usual way, and the rename refuses it.
  struct stat status;
  InPlace = lstat(path, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
  if (InPlace) {
    Descriptor = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return Descriptor;
  }
  std::snprintf(TempPath, sizeof TempPath, "%s.XXXXXX", path);
  Descriptor = mkostemp(TempPath, O_CLOEXEC);
  if (Descriptor < 0) return -1;
  // mkstemp makes the file for its owner only; the output gets the usual
  // permissions of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(Descriptor, 0666 & ~mask);
  return Descriptor;
}

bool EndOutputFile(bool written) {
  int error = 0;
  if (written && !InPlace && fsync(Descriptor) != 0) error = errno;
  if (close(Descriptor) != 0 && error == 0) error = errno;
  Descriptor = -1;
  if (written && error == 0 && !InPlace && std::rename(TempPath, TargetPath) != 0) error = errno;
  const bool ok = written && error == 0;
  if (!ok && !InPlace) unlink(TempPath);
  if (error != 0) errno = error;
  return ok;
}
