// Shared by the progress tests and the fuzz target: a run of progress
// displays shown on a console of a chosen face from a chosen start, either
// one by one (ShowProgress, the reference) or as a run (ShowProgressRun), and
// all it leaves caught: the bytes that reached standard output, the screen
// model, the cursor.
//
// The screen face redraws at most every few hundredths of a second, so the
// displays run inside one batch of the console's and a redraw is forced just
// before them: whatever the clock says, exactly one redraw then shows what the
// run changed (the rows it marked, their text, the cursor), the same for both
// ways if the model is the same.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/progress.h"
#include "runtime/console.h"

namespace progresstest {

enum class Face {
  Pipe,      // standard output a file
  Terminal,  // a pseudo-terminal, after TextMode3: the screen face
  Prompt,    // the same terminal before TextMode3: written at its own position
};

struct Start {
  Face face = Face::Pipe;
  int terminalRows = 25;
  int column = 1, row = 2;     // the cursor before the text below
  const char* before = "";     // written there first, without a line end
  bool gotoAfterBefore = false;  // then the cursor put back where it is
  bool quiet = false;
};

struct Outcome {
  std::string bytes;
  std::string screen;  // 25 rows of 80 characters
  int x = 0, y = 0;
  bool operator==(const Outcome&) const = default;
};

inline double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What the terminal received up to the marker written after it; empty when it
// did not come within 30 seconds.
inline std::string ReadUpToMarker(int master, const std::string& marker, bool& complete) {
  std::string received;
  const double deadline = Seconds() + 30;
  complete = false;
  while (Seconds() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
    const std::size_t at = received.find(marker);
    if (at != std::string::npos) {
      complete = true;
      return received.substr(0, at);
    }
  }
  return received;
}

// Displays done = first, first + step, ... up to last, of total.
inline Outcome ShowOnConsole(const Start& start, std::int32_t first, std::int32_t last, std::int32_t step,
                             std::int32_t total, bool asRun) {
  std::fflush(stdout);
  const int savedIn = dup(STDIN_FILENO);
  const int savedOut = dup(STDOUT_FILENO);
  int in = -1, out = -1, master = -1;
  if (start.face == Face::Pipe) {
    in = open("/dev/null", O_RDONLY);
    out = memfd_create("console-out", 0);
  } else {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(start.terminalRows);
    size.ws_col = 80;
    if (openpty(&master, &in, nullptr, nullptr, &size) != 0) std::abort();
    out = dup(in);
  }
  const char* term = std::getenv("TERM");
  const std::string savedTerm = term == nullptr ? "" : term;
  setenv("TERM", "xterm", 1);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);

  InitConsole();
  if (start.face != Face::Prompt) TextMode3();
  BeginConsoleBatch();
  // Every row holds text, so that what the displays overwrite, scroll away
  // and leave shows.
  for (int row = 1; row <= 25; ++row) {
    GotoXY(1, row);
    char text[80];
    std::snprintf(text, sizeof text, "row %02d abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 +-*/", row);
    Write(text);
  }
  GotoXY(start.column, start.row);
  Write(start.before);
  if (start.gotoAfterBefore) GotoXY(WhereX(), WhereY());
  Flush();
  SetQuiet(start.quiet);
  if (asRun) {
    ShowProgressRun(first, last, step, total);
  } else {
    for (std::int64_t done = first; done <= last; done += step) ShowProgress(static_cast<std::int32_t>(done), total);
  }
  SetQuiet(false);
  // What follows shows where the next text goes (on a fresh line or not).
  Write("|");
  EndConsoleBatch();
  Flush();

  Outcome outcome;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) outcome.screen += ScreenChar(column, row);
  }
  outcome.x = WhereX();
  outcome.y = WhereY();
  if (start.face == Face::Pipe) {
    lseek(out, 0, SEEK_SET);
    char chunk[4096];
    for (ssize_t n; (n = read(out, chunk, sizeof chunk)) > 0;) outcome.bytes.append(chunk, static_cast<std::size_t>(n));
  } else {
    const std::string marker = "\x01end of the displays\x01";
    if (write(STDOUT_FILENO, marker.data(), marker.size()) < 0) std::abort();
    bool complete = false;
    outcome.bytes = ReadUpToMarker(master, marker, complete);
    if (!complete) outcome.bytes += "[the terminal's bytes did not all come]";
  }

  // The console back on a pipe into nowhere, so that the end of the program
  // writes nothing for it to the terminal.
  const int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  InitConsole();
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  for (int fd : {savedIn, savedOut, in, out, master, null}) {
    if (fd >= 0) close(fd);
  }
  if (term == nullptr) {
    unsetenv("TERM");
  } else {
    setenv("TERM", savedTerm.c_str(), 1);
  }
  return outcome;
}

}  // namespace progresstest
