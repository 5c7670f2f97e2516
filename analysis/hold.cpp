#include "analysis/hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/progress.h"
#include "runtime/console.h"

namespace {

std::int64_t holdAt = -1;  // the record whose display holds; -1 once held or never
char releaseFifo[4096];    // empty: held until a signal

void WaitForRelease() {
  if (releaseFifo[0] == '\0') {
    // The handlers of SIGINT, SIGTERM and SIGHUP end the run; Ctrl-Z and fg
    // come back here.
    for (;;) pause();
  }
  // Opening a FIFO for reading waits for its writer; its close is the end of
  // what we read.
  int fd;
  while ((fd = open(releaseFifo, O_RDONLY)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return;
  char byte[64];
  for (ssize_t n; (n = read(fd, byte, sizeof byte)) != 0;) {
    if (n < 0 && errno != EINTR) break;
  }
  close(fd);
}

void ShowAndHold(std::int32_t done, std::int32_t total) {
  ShowProgress(done, total);
  if (holdAt >= 0 && done >= holdAt) {
    holdAt = -1;
    Flush();
    WaitForRelease();
  }
}

}  // namespace

ProgressDisplay PassDisplay(int pass) {
  holdAt = -1;
  const char* hold = std::getenv("VELHIST_HOLD");
  int heldPass = 0;
  long long record = 0;
  int consumed = 0;
  if (hold == nullptr || std::sscanf(hold, "%d:%lld%n", &heldPass, &record, &consumed) < 2 ||
      heldPass != pass || record < 0) {
    return ShowProgress;
  }
  const char* fifo = hold + consumed;
  if (*fifo == ':') ++fifo;
  std::snprintf(releaseFifo, sizeof releaseFifo, "%s", fifo);
  holdAt = record;
  return ShowAndHold;
}
