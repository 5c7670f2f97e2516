#include "runtime/standard_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Set once at the start of main, before any thread, and only read after.
bool Closed[3] = {false, false, false};

}  // namespace

void ReserveStandardFiles() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself: the ones below are open by now.
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    Closed[fd] = true;
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

bool StandardWasClosed(int fd) { return fd >= 0 && fd < 3 && Closed[fd]; }
