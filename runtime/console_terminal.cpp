// The terminal face: standard input and output both terminals that take VT
// sequences. Before the first TextMode3 text goes out at the terminal's own
// position (the plain face's stream, with the console's own echo); after it
// the screen model is drawn on the terminal's top rows, only the rows that
// changed, at most about 30 times a second and always when asked to show all.
// On a terminal of fewer than 25 rows a window of the model follows the
// cursor; columns beyond the terminal's width are not shown.
//
// The rules it keeps: the terminal is in raw mode (no echo, no line editing,
// ISIG kept so that Ctrl-C and Ctrl-Z still work) only while the console
// reads or a presenter holds the terminal, and RawMode says so before the
// mode is set, so that a suspend in between puts back the mode being set. A
// line is read with the console's own editing: backspace a character (a
// whole UTF-8 one), Ctrl-W the word before it, Ctrl-U the whole line, at most
// 126 bytes, other control keys and escape sequences dropped.
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "runtime/console_parts.h"

namespace textconsole {
namespace {

constexpr std::size_t TerminalLineMax = 126;
// A progress display may be refreshed 100,000 times a second; the terminal
// sees at most about 30 redraws of it.
constexpr long RedrawIntervalNs = 33'000'000;
// The redraws' clock: a tick or so of resolution is plenty beside the
// interval, and the coarse clock costs a few nanoseconds where the precise one
// may cost a hundred (a virtual machine's), on every progress display.
constexpr clockid_t RedrawClock = CLOCK_MONOTONIC_COARSE;

timespec LastRedraw;

}  // namespace

bool RawMode;
int TerminalRows = Rows, TerminalColumns = Columns;
int ViewTop;
int BatchDepth = 0;

void ResetRedrawClock() { LastRedraw = {}; }

void QueryTerminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    TerminalRows = size.ws_row > 0 ? size.ws_row : Rows;
    TerminalColumns = size.ws_col > 0 ? size.ws_col : Columns;
  }
}

namespace {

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

}  // namespace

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

void MaybeRedraw() {
  if (BatchDepth > 0) return;
  if (TakeWantedRedraw()) return Redraw();
  if (!ScreenPending) return;
  timespec now;
  clock_gettime(RedrawClock, &now);
  long elapsed = (now.tv_sec - LastRedraw.tv_sec) * 1'000'000'000L + (now.tv_nsec - LastRedraw.tv_nsec);
  if (elapsed >= RedrawIntervalNs) Redraw();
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

namespace {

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

}  // namespace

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

}  // namespace textconsole
