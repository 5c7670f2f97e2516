// The console's entries: each chooses between the faces (plain, terminal
// prompt, terminal screen) and keeps the model and the buffer marked busy
// while it changes them, so that a stop hook run from a signal handler leaves
// both alone. What each face does is in its own file; what they share is in
// console_parts.h.
#include "runtime/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "runtime/console_parts.h"
#include "runtime/interrupts.h"
#include "runtime/outfile.h"

namespace textconsole {

Face CurrentFace = Face::Pipe;
bool StdinIsTerminal;
termios FoundMode;
bool Initialised;
volatile sig_atomic_t Busy;

namespace {

void (*KeyWaitHook)();

struct BusyScope {
  BusyScope() { Busy = Busy + 1; }
  ~BusyScope() { Busy = Busy - 1; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// Everything written so far reaches the terminal, pipe or file.
void ShowAll() {
  TakeWantedRedraw();
  if (CurrentFace == Face::TerminalScreen && ScreenPending) ComposeRedraw();
  FlushOut();
}

}  // namespace
}  // namespace textconsole

using namespace textconsole;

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
  ResetRedrawClock();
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
  WatchResizes();
  SetFlushBeforeThrough(Flush);
  AddConsoleHooks();
}

bool ConsoleIsTerminal() { return CurrentFace != Face::Pipe; }

void Write(std::string_view text) {
  BusyScope busy;
  ModelText(text);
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

bool WriteInPlace(std::string_view lines, int count) {
  if (count <= 0) return true;
  assert(!lines.empty() && lines.back() == '\n' && std::count(lines.begin(), lines.end(), '\n') == count);
  // The prompt's face writes "\r\n" for a line end, and a presenter's
  // terminal is not the console's: there the displays go one by one.
  if (Handed || CurrentFace == Face::TerminalPrompt) return false;
  // The last text is the longest; one that reached the last column would wrap
  // before its line end.
  const std::size_t lastBegin = lines.size() < 2 ? 0 : lines.rfind('\n', lines.size() - 2) + 1;  // npos + 1 is 0
  const std::size_t longest = lines.size() - 1 - lastBegin;
  if (static_cast<std::size_t>(CursorX) + longest > Columns) return false;
  BusyScope busy;
  if (CurrentFace == Face::Pipe) PlainInPlace(lines);
  ModelInPlace(lines, count);
  // One redraw (when due) for the run, as the last display's would be.
  if (CurrentFace == Face::TerminalScreen) MaybeRedraw();
  return true;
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
