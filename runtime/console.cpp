#include "runtime/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/interrupts.h"
#include "runtime/outfile.h"
#include "runtime/runerror.h"

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
constexpr std::size_t TerminalLineMax = 126;
// A progress display may be refreshed 100,000 times a second; the terminal
// sees at most about 30 redraws of it.
constexpr long RedrawIntervalNs = 33'000'000;
// The redraws' clock: a tick or so of resolution is plenty beside the
// interval, and the coarse clock costs a few nanoseconds where the precise one
// may cost a hundred (a virtual machine's), on every progress display.
constexpr clockid_t RedrawClock = CLOCK_MONOTONIC_COARSE;
// How long the rest of a key's byte sequence may lag behind its first byte.
constexpr int SequenceGapMs = 50;

// Pipe: plain text. TerminalPrompt: a terminal before the first TextMode3,
// written at the terminal's own position. TerminalScreen: the model drawn on
// the terminal's top rows.
enum class Face { Pipe, TerminalPrompt, TerminalScreen };

// The text screen model.
char Screen[Rows][Columns];
bool DirtyRow[Rows];
int CursorX = 1, CursorY = 1;
bool ScreenPending;  // rows or cursor changed since the last redraw
int TextModeColumns = 80;

Face CurrentFace = Face::Pipe;
bool StdinIsTerminal;
termios FoundMode;  // the terminal's mode as found at start-up
bool RawMode;
int TerminalRows = Rows, TerminalColumns = Columns;
int ViewTop;  // model row (0-based) shown on the terminal's first row
timespec LastRedraw;
void (*KeyWaitHook)();

// Plain output (pipe, terminal prompt): the state of the current output line.
bool LineEmpty = true;
bool AfterGoto;     // a GotoXY came; the next text starts on a fresh line
int StreamColumn;   // characters on the terminal's line, for the backspace echo
bool WrapPending;   // the echo filled the terminal's last column; no wrap yet

char Out[1 << 16];
std::size_t OutLength;
// Set while a console call changes the model or the buffer: a stop hook run
// from a signal handler then leaves both alone.
volatile sig_atomic_t Busy;
volatile sig_atomic_t Flushing;
volatile sig_atomic_t OutputBroken;
// Set while the console waits in read or poll: the model is still and the
// buffer empty, and the suspend hooks may draw.
volatile sig_atomic_t WaitingForInput;
// A resume came while the console was busy: its next call redraws it all.
volatile sig_atomic_t RedrawWanted;
// Between SuspendConsole and ResumeConsole a presenter owns the screen.
volatile sig_atomic_t Handed;
bool QuietWrites;  // in the stop hook: write errors are ignored
bool LineCut;      // the last line read was longer than a ShortString holds
bool Initialised;
bool HookAdded;

// A resize of the terminal (SIGWINCH), on whichever thread the signal lands:
// the handler sets the flag, then writes a byte into the wake pipe, which the
// console's waits for input watch beside standard input. The main thread
// drains the pipe, then exchanges the flag. The handler's release store is
// sequenced before its write; a drain that took the byte is ordered after
// that write by the pipe (the kernel's lock on it), and the acquire exchange
// after the drain therefore sees the flag set. A drain that did not take the
// byte leaves it in the pipe, and the next wait wakes at once: no resize is
// missed, at worst one wake finds nothing to do.
std::atomic<bool> ResizeSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
int WakePipe[2] = {-1, -1};

struct BusyScope {
  BusyScope() { Busy = Busy + 1; }
  ~BusyScope() { Busy = Busy - 1; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

struct WaitScope {
  WaitScope() { WaitingForInput = 1; }
  ~WaitScope() { WaitingForInput = 0; }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;
};

void WriteDirect(const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// The terminal hung up (its window closed, the line dropped): its reads then
// end or fail and its writes fail, often before the hang-up signal arrives.
// A read refused to a background job fails too, but without the hang-up.
bool TerminalHungUp() {
  if (CurrentFace == Face::Pipe && !StdinIsTerminal) return false;
  pollfd state{StdinIsTerminal ? STDIN_FILENO : STDOUT_FILENO, 0, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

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

void MarkAllDirty() {
  for (bool& dirty : DirtyRow) dirty = true;
  ScreenPending = true;
}

void ClearModel() {
  std::memset(Screen, ' ', sizeof Screen);
  for (bool& dirty : DirtyRow) dirty = false;
  CursorX = 1;
  CursorY = 1;
  ScreenPending = true;
}

void LineFeed() {
  if (CursorY < Rows) {
    ++CursorY;
    return;
  }
  std::memmove(Screen[0], Screen[1], (Rows - 1) * Columns);
  std::memset(Screen[Rows - 1], ' ', Columns);
  MarkAllDirty();
}

void ModelChar(char c) {
  switch (c) {
    case '\r':
      CursorX = 1;
      break;
    case '\n':
      LineFeed();
      break;
    case '\b':
      if (CursorX > 1) --CursorX;
      break;
    case '\a':
      break;
    default:
      Screen[CursorY - 1][CursorX - 1] = c;
      DirtyRow[CursorY - 1] = true;
      if (++CursorX > Columns) {
        CursorX = 1;
        LineFeed();
      }
  }
  ScreenPending = true;
}

// The cell before the cursor becomes blank and the cursor goes there, back
// over a line wrap if need be.
void ModelErase() {
  if (CursorX > 1) {
    --CursorX;
  } else if (CursorY > 1) {
    --CursorY;
    CursorX = Columns;
  } else {
    return;
  }
  Screen[CursorY - 1][CursorX - 1] = ' ';
  DirtyRow[CursorY - 1] = true;
  ScreenPending = true;
}

void QueryTerminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    TerminalRows = size.ws_row > 0 ? size.ws_row : Rows;
    TerminalColumns = size.ws_col > 0 ? size.ws_col : Columns;
  }
}

int VisibleRows() { return TerminalRows < Rows ? TerminalRows : Rows; }

// On a terminal of fewer than 25 rows the visible window of the model
// follows the cursor, as if the terminal had scrolled.
void FollowCursor() {
  int visible = VisibleRows();
  int top = ViewTop;
  if (CursorY - 1 < top) top = CursorY - 1;
  if (CursorY - 1 >= top + visible) top = CursorY - visible;
  if (top > Rows - visible) top = Rows - visible;
  if (top < 0) top = 0;
  if (top != ViewTop) {
    ViewTop = top;
    MarkAllDirty();
  }
}

void ComposeRedraw() {
  FollowCursor();
  Emit("\x1b[?25l");
  int visible = VisibleRows();
  int width = TerminalColumns < Columns ? TerminalColumns : Columns;
  for (int line = 0; line < visible; ++line) {
    int row = ViewTop + line;
    if (!DirtyRow[row]) continue;
    DirtyRow[row] = false;
    EmitCursorTo(line + 1, 1);
    // Erasing first: after a character in the terminal's last column an erase
    // would take that character with it.
    Emit("\x1b[K");
    int length = width;
    while (length > 0 && Screen[row][length - 1] == ' ') --length;
    for (int column = 0; column < length; ++column) {
      unsigned char c = static_cast<unsigned char>(Screen[row][column]);
      char shown = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
      Emit(&shown, 1);
    }
  }
  EmitCursorTo(CursorY - ViewTop, CursorX < TerminalColumns ? CursorX : TerminalColumns);
  Emit("\x1b[?25h");
  ScreenPending = false;
  clock_gettime(RedrawClock, &LastRedraw);
}

void Redraw() {
  ComposeRedraw();
  FlushOut();
}

void OnResize(int) {
  const int savedErrno = errno;
  ResizeSeen.store(true, std::memory_order_release);
  if (WakePipe[1] >= 0) {
    const ssize_t ignored = write(WakePipe[1], "", 1);  // a full pipe holds a wake already
    (void)ignored;
  }
  errno = savedErrno;
}

// A terminal that changed its size may have reflowed, cut or kept what it
// showed: the whole model goes out again, laid out for the new size.
void DrainWakePipe() {
  if (WakePipe[0] < 0) return;
  char drained[64];
  while (read(WakePipe[0], drained, sizeof drained) > 0) {
  }
}

// Runs before every redraw, so for every progress display: until a resize
// comes only the flag is looked at (a read of the pipe each time made the
// passes on a terminal four times slower). Then drain, then exchange, as
// above; a flag set after the look is taken at the next call, or wakes a key
// wait's poll through its byte.
bool TakeResize() {
  if (!ResizeSeen.load(std::memory_order_relaxed)) return false;
  DrainWakePipe();
  if (!ResizeSeen.exchange(false, std::memory_order_acquire)) return false;
  if (CurrentFace == Face::Pipe) return false;
  QueryTerminalSize();
  if (CurrentFace != Face::TerminalScreen || Handed) return false;
  Emit("\x1b[0m\x1b[2J");
  MarkAllDirty();
  return true;
}

// After a resume that found the console busy: the terminal's screen is the
// shell's, so all of the model goes out again.
bool TakeWantedRedraw() {
  if (TakeResize()) {
    RedrawWanted = 0;
    return true;
  }
  if (!RedrawWanted) return false;
  RedrawWanted = 0;
  if (CurrentFace != Face::TerminalScreen || Handed) return false;
  QueryTerminalSize();
  Emit("\x1b[0m\x1b[2J");
  MarkAllDirty();
  return true;
}

int BatchDepth = 0;

void MaybeRedraw() {
  if (BatchDepth > 0) return;
  if (TakeWantedRedraw()) return Redraw();
  if (!ScreenPending) return;
  timespec now;
  clock_gettime(RedrawClock, &now);
  long elapsed = (now.tv_sec - LastRedraw.tv_sec) * 1'000'000'000L + (now.tv_nsec - LastRedraw.tv_nsec);
  if (elapsed >= RedrawIntervalNs) Redraw();
}

// Everything written so far reaches the terminal, pipe or file.
void ShowAll() {
  TakeWantedRedraw();
  if (CurrentFace == Face::TerminalScreen && ScreenPending) ComposeRedraw();
  FlushOut();
}

void PlainLineEnd() {
  Emit(CurrentFace == Face::Pipe ? "\n" : "\r\n");
  LineEmpty = true;
  StreamColumn = 0;
}

// A GotoXY cannot be shown in plain output: what follows it stands on a
// line of its own.
void PlainFreshLineAfterGoto() {
  if (!AfterGoto) return;
  AfterGoto = false;
  if (!LineEmpty) PlainLineEnd();
}

void PlainText(std::string_view text) {
  if (text.empty()) return;
  PlainFreshLineAfterGoto();
  Emit(text);
  for (char c : text) {
    if (c == '\n') {
      LineEmpty = true;
      StreamColumn = 0;
    } else if (c == '\r') {
      StreamColumn = 0;
    } else {
      LineEmpty = false;
      ++StreamColumn;
    }
  }
}

termios RawTerminalMode() {
  termios mode = FoundMode;
  // ISIG stays on: Ctrl-C still interrupts, Ctrl-Z still suspends.
  mode.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_lflag |= ISIG;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

void SetRawMode(bool on) {
  if (!StdinIsTerminal || on == RawMode) return;
  const termios mode = on ? RawTerminalMode() : FoundMode;
  // The flag first: a suspend coming in between then puts back the mode
  // that is being set.
  RawMode = on;
  while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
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

void SwallowUtf8(unsigned char lead) {
  unsigned char byte;
  for (int i = Utf8FollowerCount(lead); i > 0; --i) {
    if (!ReadFollowingByte(byte)) return;
  }
}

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

ShortString ReadPlainLine() {
  ShortString line;
  unsigned char byte;
  bool carriageReturn = false;  // held back: dropped when a line feed follows
  auto keep = [&line](char c) {
    if (line.Size() == ShortString::Capacity) LineCut = true;
    line.Append(c);
  };
  while (ReadByte(byte) && byte != '\n') {
    if (carriageReturn) keep('\r');
    carriageReturn = byte == '\r';
    if (!carriageReturn) keep(static_cast<char>(byte));
  }
  return line;
}

void EchoChar(const char* bytes, std::size_t count) {
  unsigned char lead = static_cast<unsigned char>(bytes[0]);
  ModelChar(lead < 0x80 ? bytes[0] : '?');
  if (CurrentFace == Face::TerminalScreen) {
    Redraw();
  } else {
    Emit(bytes, count);
    ++StreamColumn;
    WrapPending = StreamColumn % TerminalColumns == 0;
    LineEmpty = false;
    FlushOut();
  }
}

void EchoErase() {
  ModelErase();
  if (CurrentFace == Face::TerminalScreen) {
    Redraw();
    return;
  }
  if (StreamColumn > 0 && StreamColumn % TerminalColumns == 0) {
    // The character stands in the terminal's last column and the cursor
    // waits there for the wrap, where a backspace would miss it.
    // Back from the start of the next line, the cursor goes up first.
    Emit(WrapPending ? "\r" : "\x1b[A");
    Emit("\x1b[");
    EmitNumber(TerminalColumns);
    Emit("C \r\x1b[");
    EmitNumber(TerminalColumns);
    Emit("C");
  } else {
    Emit("\b \b");
  }
  WrapPending = false;
  --StreamColumn;
  FlushOut();
}

// One whole character off the end of the line and the screen: its UTF-8
// continuation bytes and lead. False when the line was empty.
bool EraseLastChar(ShortString& line) {
  if (line.Empty()) return false;
  std::size_t length = line.Size();
  do {
    --length;
  } while (length > 0 && (static_cast<unsigned char>(line[length]) & 0xc0) == 0x80);
  line = ShortString(line.View().substr(0, length));
  EchoErase();
  return true;
}

ShortString ReadTerminalLine() {
  ShortString line;
  SetRawMode(true);
  unsigned char byte;
  for (;;) {
    if (!ReadByte(byte)) {
      line.Clear();
      break;
    }
    if (byte == '\r' || byte == '\n') break;
    if (byte == 0x04) {  // Ctrl-D: end of input on an empty line
      if (line.Empty()) break;
      continue;
    }
    if (byte == 0x7f || byte == '\b') {
      EraseLastChar(line);
      continue;
    }
    if (byte == 0x15) {  // Ctrl-U: the whole line
      while (EraseLastChar(line)) {
      }
      continue;
    }
    if (byte == 0x17) {  // Ctrl-W: the blanks before the cursor, then the word
      while (!line.Empty() && line[line.Size() - 1] == ' ') EraseLastChar(line);
      while (!line.Empty() && line[line.Size() - 1] != ' ') EraseLastChar(line);
      continue;
    }
    if (byte == 0x1b) {
      SwallowEscapeSequence();
      continue;
    }
    if (byte < 0x20) continue;
    char bytes[4] = {static_cast<char>(byte)};
    std::size_t count = 1;
    int followers = Utf8FollowerCount(byte);
    bool whole = true;
    for (int i = 0; i < followers; ++i) {
      unsigned char next;
      if (!ReadFollowingByte(next) || (next & 0xc0) != 0x80) {
        whole = false;
        break;
      }
      bytes[count++] = static_cast<char>(next);
    }
    if (!whole || (byte >= 0x80 && followers == 0)) continue;
    if (line.Size() + count > TerminalLineMax) continue;
    line.Append(std::string_view(bytes, count));
    EchoChar(bytes, count);
  }
  SetRawMode(false);
  return line;
}

void VideoService(Registers& registers) {
  if ((registers.AX >> 8) == 0x0f) {
    int columns = TextModeColumns > 255 ? 255 : TextModeColumns;
    registers.AX = static_cast<std::uint16_t>((columns << 8) | 3);
    registers.BX &= 0x00ff;  // display page 0
  }
}

// The shell's prompt comes below the last text of the screen.
void EmitShellPosition() {
  int lastUsed = 0;
  for (int row = Rows; row >= 1 && lastUsed == 0; --row) {
    for (int column = 0; column < Columns; ++column) {
      if (Screen[row - 1][column] != ' ') {
        lastUsed = row;
        break;
      }
    }
  }
  int row = lastUsed == 0 ? 1 : lastUsed;
  if (CursorY > lastUsed && CursorX == 1) row = CursorY;
  int line = row - ViewTop;
  if (line < 1) line = 1;
  if (line > TerminalRows) line = TerminalRows;
  EmitCursorTo(line, 1);
  if (lastUsed != 0 && row == lastUsed) Emit("\r\n");
}

bool IdleForSignal() { return WaitingForInput && !Flushing && OutLength == 0 && !OutputBroken; }

// The hooks below run from signal handlers, also while the job is in the
// background (a Ctrl-Z and bg, a kill of a stopped job, a job started with
// &). There the terminal belongs to the job in front: a change of its mode
// would raise SIGTTOU, whose default stops the process inside the handler,
// and what we drew would land in another program's screen. So a hook touches
// the terminal only while our process group is in front, with SIGTTOU
// blocked across the check and the work, so that a job sent to the
// background in between still goes on (a blocked SIGTTOU lets the call
// through rather than stopping it).
struct TerminalHookScope {
  sigset_t Before;
  bool InFront;
  TerminalHookScope() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &Before);
    const pid_t front = tcgetpgrp(STDIN_FILENO);
    InFront = front != -1 && front == getpgrp();
  }
  ~TerminalHookScope() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
  TerminalHookScope(const TerminalHookScope&) = delete;
  TerminalHookScope& operator=(const TerminalHookScope&) = delete;
};

void SetTerminalModeFromHook(const termios& mode) {
  while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

// Ctrl-Z, from the signal handler: the terminal as found, colours reset, the
// cursor shown, and on the screen face below the text.
void ConsoleSuspendHook() {
  if (!Initialised) return;
  const TerminalHookScope terminal;
  if (StdinIsTerminal && !terminal.InFront) return;
  if (CurrentFace != Face::Pipe && !OutputBroken) {
    if (IdleForSignal()) {
      QuietWrites = true;
      Emit("\x1b[0m");
      if (CurrentFace == Face::TerminalScreen && !Handed) EmitShellPosition();
      Emit("\x1b[?25h");
      FlushOut();
      QuietWrites = false;
    } else {
      WriteDirect("\x1b[0m\x1b[?25h");
    }
  }
  if (StdinIsTerminal) SetTerminalModeFromHook(FoundMode);
}

// The continue after it (or after an outside stop): raw mode again if the
// console had it; the screen face is drawn anew, at the prompt the line typed
// so far is shown again, when the stream and the model agree on it. A job
// continued in the background (bg) leaves all that to the continue that
// brings it to the front.
void ConsoleResumeHook() {
  if (!Initialised) return;
  const TerminalHookScope terminal;
  if (StdinIsTerminal && !terminal.InFront) return;
  if (StdinIsTerminal && RawMode) SetTerminalModeFromHook(RawTerminalMode());
  if (CurrentFace == Face::Pipe || Handed) return;
  if (!IdleForSignal()) {
    if (CurrentFace == Face::TerminalScreen) RedrawWanted = 1;
    return;
  }
  QuietWrites = true;
  if (CurrentFace == Face::TerminalScreen) {
    QueryTerminalSize();
    Emit("\x1b[0m\x1b[2J");
    MarkAllDirty();
    ComposeRedraw();
  } else if (!AfterGoto && !LineEmpty && StreamColumn == CursorX - 1) {
    Emit("\r\x1b[K");
    for (int column = 0; column < CursorX - 1; ++column) {
      const unsigned char c = static_cast<unsigned char>(Screen[CursorY - 1][column]);
      const char shown = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
      Emit(&shown, 1);
    }
  }
  FlushOut();
  QuietWrites = false;
}

// Runs before every stop and at the end; may run from a signal handler, so
// only async-signal-safe calls, and the model and buffer are left alone when
// the signal came in the middle of a console call.
// In the background a terminal face leaves the terminal as it is: a Ctrl-Z
// before has handed it back already, and the shell in front has its own.
void ConsoleStopHook() {
  if (!Initialised) return;
  const TerminalHookScope terminal;
  if (CurrentFace != Face::Pipe && StdinIsTerminal && !terminal.InFront) {
    RawMode = false;
    return;
  }
  QuietWrites = true;
  if (!Busy && !Flushing && !OutputBroken) {
    if (CurrentFace == Face::TerminalScreen && ScreenPending) ComposeRedraw();
    FlushOut();
  }
  if (CurrentFace != Face::Pipe && !OutputBroken) {
    OutLength = 0;
    Emit("\x1b[0m");
    if (CurrentFace == Face::TerminalScreen) {
      EmitShellPosition();
    } else if (!LineEmpty) {
      Emit("\r\n");
    }
    Emit("\x1b[?25h");
    FlushOut();
  }
  if (StdinIsTerminal && terminal.InFront) SetTerminalModeFromHook(FoundMode);
  RawMode = false;
  QuietWrites = false;
}

}  // namespace

void InitConsole() {
  BusyScope busy;
  signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error (101), not a death
  StdinIsTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &FoundMode) == 0;
  // A terminal that takes no control sequences (TERM dumb or unset, as an
  // editor's shell buffer) gets the plain face: lines of text, read with the
  // terminal's own line editing, Enter as the key.
  const char* term = std::getenv("TERM");
  const bool dumb = term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
  CurrentFace = StdinIsTerminal && isatty(STDOUT_FILENO) && !dumb ? Face::TerminalPrompt : Face::Pipe;
  RawMode = false;
  TerminalRows = Rows;
  TerminalColumns = Columns;
  if (CurrentFace != Face::Pipe) QueryTerminalSize();
  TextModeColumns = CurrentFace == Face::Pipe ? Columns : TerminalColumns;
  ViewTop = 0;
  ClearModel();
  ScreenPending = false;
  LastRedraw = {};
  LineEmpty = true;
  AfterGoto = false;
  StreamColumn = 0;
  WrapPending = false;
  OutLength = 0;
  OutputBroken = 0;
  RedrawWanted = 0;
  Handed = 0;
  KeyWaitHook = nullptr;
  SetIntVec(0x10, VideoService);
  Initialised = true;
  if (CurrentFace != Face::Pipe && WakePipe[0] < 0 && pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnResize;
    sigaction(SIGWINCH, &action, nullptr);
  }
  SetFlushBeforeThrough(Flush);
  if (!HookAdded) {
    AddStopHook(ConsoleStopHook, true);
    AddSuspendHooks(ConsoleSuspendHook, ConsoleResumeHook);
    HookAdded = true;
  }
}

bool ConsoleIsTerminal() { return CurrentFace != Face::Pipe; }

void Write(std::string_view text) {
  BusyScope busy;
  for (char c : text) ModelChar(c);
  if (CurrentFace == Face::TerminalScreen) {
    MaybeRedraw();
  } else {
    PlainText(text);
  }
}

void WriteLn() {
  BusyScope busy;
  ModelChar('\r');
  ModelChar('\n');
  if (CurrentFace == Face::TerminalScreen) {
    MaybeRedraw();
  } else if (AfterGoto) {
    PlainFreshLineAfterGoto();
  } else {
    PlainLineEnd();
  }
}

void Flush() {
  BusyScope busy;
  ShowAll();
}

void BeginConsoleBatch() { ++BatchDepth; }

void EndConsoleBatch() {
  BusyScope busy;
  if (--BatchDepth == 0 && CurrentFace == Face::TerminalScreen) MaybeRedraw();
}

ShortString ReadLine() {
  BusyScope busy;
  LineCut = false;
  // Line mode ends before the prompt shows: what is typed after it is never
  // edited or echoed by the terminal's own line discipline.
  if (CurrentFace != Face::Pipe) SetRawMode(true);
  ShowAll();
  if (CurrentFace == Face::Pipe) {
    ShortString line = ReadPlainLine();
    ModelChar('\r');
    ModelChar('\n');
    return line;
  }
  ShortString line = ReadTerminalLine();
  ModelChar('\r');
  ModelChar('\n');
  if (CurrentFace == Face::TerminalScreen) {
    Redraw();
  } else {
    PlainLineEnd();
    FlushOut();
  }
  return line;
}

bool LastLineCut() { return LineCut; }

int WhereX() { return CursorX; }
int WhereY() { return CursorY; }

void GotoXY(int column, int row) {
  if (column < 1 || column > Columns || row < 1 || row > Rows) return;
  BusyScope busy;
  CursorX = column;
  CursorY = row;
  ScreenPending = true;
  if (CurrentFace == Face::TerminalScreen) {
    MaybeRedraw();
  } else {
    AfterGoto = true;
  }
}

char ScreenChar(int column, int row) {
  if (column < 1 || column > Columns || row < 1 || row > Rows) return ' ';
  return Screen[row - 1][column - 1];
}

void TextMode3() {
  BusyScope busy;
  ClearModel();
  TextModeColumns = Columns;
  if (CurrentFace == Face::Pipe) {
    if (!LineEmpty) PlainLineEnd();
    AfterGoto = false;
    return;
  }
  CurrentFace = Face::TerminalScreen;
  QueryTerminalSize();
  ViewTop = 0;
  Emit("\x1b[0m\x1b[2J\x1b[H");
  Redraw();
}

int TextColumns() { return TextModeColumns; }

void DropTypedKeys() {
  if (StdinIsTerminal) tcflush(STDIN_FILENO, TCIFLUSH);
}

void WaitKey() {
  BusyScope busy;
  ShowAll();
  SetRawMode(true);
  DropTypedKeys();
  if (KeyWaitHook != nullptr) {
    KeyWaitHook();
  } else {
    ReadKey();
  }
  SetRawMode(false);
}

void SetKeyWaitHook(void (*hook)()) { KeyWaitHook = hook; }

bool PollConsoleKey(int timeoutMs) {
  BusyScope busy;
  ShowAll();
  SetRawMode(true);
  if (!WaitForInput(timeoutMs)) return false;
  ReadKey();
  return true;
}

void SuspendConsole() {
  BusyScope busy;
  ShowAll();
  SetRawMode(true);
  Handed = 1;
}

void ResumeConsole() {
  BusyScope busy;
  Handed = 0;
  RedrawWanted = 0;
  SetRawMode(false);
  if (CurrentFace == Face::TerminalScreen) {
    QueryTerminalSize();
    Emit("\x1b[0m\x1b[2J");
    MarkAllDirty();
    Redraw();
  }
}
