#include "velconv/standard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "velconv/sink.h"

bool FileOf(const std::string& name, int standardFd, struct stat& info) {
  if (name == "-") return !StandardWasClosed(standardFd) && fstat(standardFd, &info) == 0;
  return stat(name.c_str(), &info) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && !S_ISCHR(a.st_mode) && !S_ISBLK(a.st_mode);
}

void FinishStandardOutput() {
  int error = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) error = errno != 0 ? errno : EIO;
  if (error == 0 && StandardWasClosed(STDOUT_FILENO)) error = EBADF;
  if (error != 0) Fail(ExitCannotWrite, std::string("cannot write standard output: ") + std::strerror(error));
}
