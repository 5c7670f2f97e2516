// Bytes in and out of the console, for every face: the one output buffer
// (64 KiB, written out whole on Flush and when full), and standard input
// read a byte at a time, a key with all the bytes of its sequence.
//
// The rules it keeps: a failing write stops with run-time error 101, a
// failing read (not the end of input) with 100, except that a terminal that
// hung up ends the run as the hang-up signal does (exit code 129). EINTR is
// retried and an inherited non-blocking descriptor waited for. While it waits
// in read or poll, WaitingForInput tells the signal hooks that the model is
// still and the buffer empty. A job in the background that wants the keyboard
// is stopped by its read, as any job is.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/console_parts.h"
#include "runtime/outfile.h"
#include "runtime/runerror.h"

namespace textconsole {

// How long the rest of a key's byte sequence may lag behind its first byte.
constexpr int SequenceGapMs = 50;

char Out[1 << 16];
std::size_t OutLength;
volatile sig_atomic_t Flushing;
volatile sig_atomic_t OutputBroken;
volatile sig_atomic_t WaitingForInput;
bool QuietWrites;

namespace {

struct WaitScope {
  WaitScope() { WaitingForInput = 1; }
  ~WaitScope() { WaitingForInput = 0; }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;
};

}  // namespace

void WriteDirect(const char* text) {
  // What fails to go out is lost: the hook that writes this has no one to tell.
  (void)WriteWhole(STDOUT_FILENO, text, std::strlen(text));
}

namespace {

// The terminal hung up (its window closed, the line dropped): its reads then
// end or fail and its writes fail, often before the hang-up signal arrives.
// A read refused to a background job fails too, but without the hang-up.
bool TerminalHungUp() {
  if (CurrentFace == Face::Pipe && !StdinIsTerminal) return false;
  pollfd state{StdinIsTerminal ? STDIN_FILENO : STDOUT_FILENO, 0, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

}  // namespace

// Whichever comes first, the signal or the failed call, the run ends as the
// hang-up signal ends it (exit code 129), not as an input or output error.
void StopIfHungUp() {
  if (!TerminalHungUp()) return;
  raise(SIGHUP);
}

void FlushOut() {
  Flushing = 1;
  std::size_t done = 0;
  while (done < OutLength) {
    ssize_t n = write(STDOUT_FILENO, Out + done, OutLength - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // standard output inherited non-blocking
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    OutputBroken = 1;
    OutLength = 0;
    Flushing = 0;
    if (QuietWrites) return;
    StopIfHungUp();
    RunError(101);
  }
  OutLength = 0;
  Flushing = 0;
}

void Emit(const char* bytes, std::size_t count) {
  while (count > 0) {
    if (OutLength == sizeof Out) FlushOut();
    std::size_t room = sizeof Out - OutLength;
    std::size_t part = count < room ? count : room;
    std::memcpy(Out + OutLength, bytes, part);
    OutLength += part;
    bytes += part;
    count -= part;
  }
}
void Emit(std::string_view text) { Emit(text.data(), text.size()); }

// Decimal digits without the C library (the stop hook runs in signal context).
void EmitNumber(int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 11);
  while (n > 0) Emit(&digits[--n], 1);
}

void EmitCursorTo(int row, int column) {
  Emit("\x1b[");
  EmitNumber(row);
  Emit(";");
  EmitNumber(column);
  Emit("H");
}

/// Until standard input has something (or timeoutMs passes, -1 for no
/// limit); a resize meanwhile redraws the screen face. True when input is
/// ready, or its poll failed and a read is to say why.
bool WaitForInput(int timeoutMs) {
  if (CurrentFace == Face::Pipe) {
    if (timeoutMs < 0) return true;
  } else if (TakeWantedRedraw()) {
    Redraw();
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // A job in the background that wants the keyboard is stopped by its
    // read (SIGTTIN), as any job is, rather than waiting unseen in a poll;
    // also when it was sent there while it waited (Ctrl-Z, bg).
    if (timeoutMs < 0 && tcgetpgrp(STDIN_FILENO) != getpgrp()) return true;
    pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    int left = timeoutMs;
    if (timeoutMs > 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long elapsed = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1'000'000L;
      left = elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
    }
    int n;
    {
      WaitScope waiting;
      n = poll(ready, CurrentFace == Face::Pipe || WakePipe[0] < 0 ? 1 : 2, left);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || ready[0].revents != 0) return true;
    if (ready[1].revents != 0) {
      DrainWakePipe();
      if (TakeWantedRedraw()) Redraw();
      continue;
    }
    return false;  // the time is up
  }
}

/// One byte of standard input; false at the end of input. A failing read
/// stops with run-time error 100.
bool ReadByte(unsigned char& byte) {
  for (;;) {
    WaitForInput(-1);
    ssize_t n;
    {
      WaitScope waiting;
      n = read(STDIN_FILENO, &byte, 1);
    }
    if (n == 1) return true;
    if (n == 0) {
      if (StdinIsTerminal) StopIfHungUp();
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      WaitScope waiting;
      poll(&ready, 1, -1);
      continue;
    }
    StopIfHungUp();
    RunError(100);
  }
}

/// The next byte of a key's sequence, if it comes at once; false otherwise.
bool ReadFollowingByte(unsigned char& byte) {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  int n;
  {
    WaitScope waiting;
    while ((n = poll(&ready, 1, SequenceGapMs)) < 0 && errno == EINTR) {
    }
  }
  if (n <= 0) return false;
  return ReadByte(byte);
}

int Utf8FollowerCount(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf7) return 3;
  if (lead >= 0xe0) return lead <= 0xef ? 2 : 0;
  if (lead >= 0xc0) return 1;
  return 0;
}

namespace {

void SwallowUtf8(unsigned char lead) {
  unsigned char byte;
  for (int i = Utf8FollowerCount(lead); i > 0; --i) {
    if (!ReadFollowingByte(byte)) return;
  }
}

}  // namespace

// After ESC: a control sequence (ESC [ parameters final byte), a
// single-shift (ESC O x), or an Alt-modified key (ESC x).
void SwallowEscapeSequence() {
  unsigned char byte;
  if (!ReadFollowingByte(byte)) return;  // the Escape key itself
  if (byte == '[') {
    for (int i = 0; i < 32; ++i) {
      if (!ReadFollowingByte(byte)) return;
      if (byte >= 0x40 && byte <= 0x7e) return;
    }
  } else if (byte == 'O') {
    ReadFollowingByte(byte);
  } else {
    SwallowUtf8(byte);
  }
}

/// One key with all its bytes; false at the end of input.
bool ReadKey() {
  unsigned char byte;
  if (!ReadByte(byte)) return false;
  if (byte == 0x1b) {
    SwallowEscapeSequence();
  } else {
    SwallowUtf8(byte);
  }
  return true;
}

}  // namespace textconsole
