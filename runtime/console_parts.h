// What the pieces of the text console share, and nothing outside them uses
// (the console's surface is runtime/console.h): the screen model in
// console_screen.cpp, the bytes in and out in console_stream.cpp, the plain
// face in console_plain.cpp, the terminal face in console_terminal.cpp, the
// resize and signal hooks in console_hooks.cpp, and the entries that choose
// between the faces in console.cpp.
//
// The rules they keep together: the cursor position is always the model's;
// every write goes through the one buffer (Emit, FlushOut); what a hook may
// run from a signal handler uses only async-signal-safe calls and leaves the
// model and the buffer alone while Busy or Flushing says a console call is in
// the middle of them.
#pragma once
#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string_view>

#include "runtime/interrupts.h"
#include "runtime/shortstring.h"

namespace textconsole {

constexpr int Columns = 80;
constexpr int Rows = 25;

// Pipe: plain text. TerminalPrompt: a terminal before the first TextMode3,
// written at the terminal's own position. TerminalScreen: the model drawn on
// the terminal's top rows.
enum class Face { Pipe, TerminalPrompt, TerminalScreen };

// ---- The entries (console.cpp) ----
extern Face CurrentFace;
extern bool StdinIsTerminal;
extern termios FoundMode;  // the terminal's mode as found at start-up
extern bool Initialised;
// Set while a console call changes the model or the buffer: a stop hook run
// from a signal handler then leaves both alone.
extern volatile sig_atomic_t Busy;

// ---- The screen model (console_screen.cpp) ----
extern char Screen[Rows][Columns];
extern bool DirtyRow[Rows];
extern int CursorX, CursorY;
extern bool ScreenPending;  // rows or cursor changed since the last redraw
extern int TextModeColumns;
void MarkAllDirty();
void ClearModel();
void ModelChar(char c);
void ModelText(std::string_view text);
/// count in-place displays (WriteInPlace's lines) from the cursor, which
/// lies far enough from the last column for the longest of them.
void ModelInPlace(std::string_view lines, int count);
/// The cell before the cursor becomes blank and the cursor goes there, back
/// over a line wrap if need be.
void ModelErase();
/// Interrupt 10h: function 0Fh gives text mode 3 and the model's columns.
void VideoService(Registers& registers);

// ---- Bytes in and out (console_stream.cpp) ----
extern std::size_t OutLength;
extern volatile sig_atomic_t Flushing;
extern volatile sig_atomic_t OutputBroken;
// Set while the console waits in read or poll: the model is still and the
// buffer empty, and the suspend hooks may draw.
extern volatile sig_atomic_t WaitingForInput;
extern bool QuietWrites;  // in the stop hook: write errors are ignored
/// Straight to standard output, past the buffer (a signal came mid-call).
void WriteDirect(const char* text);
/// The buffer out; a failing write stops with 101 unless QuietWrites.
void FlushOut();
void Emit(const char* bytes, std::size_t count);
void Emit(std::string_view text);
void EmitNumber(int value);
void EmitCursorTo(int row, int column);
/// Whichever comes first, the hang-up signal or a failed call, the run ends
/// as the signal ends it.
void StopIfHungUp();
/// Until standard input has something (or timeoutMs passes, -1 for no
/// limit); a resize meanwhile redraws the screen face. True when input is
/// ready, or its poll failed and a read is to say why.
bool WaitForInput(int timeoutMs);
/// One byte of standard input; false at the end of input. A failing read
/// stops with run-time error 100.
bool ReadByte(unsigned char& byte);
/// The next byte of a key's sequence, if it comes at once; false otherwise.
bool ReadFollowingByte(unsigned char& byte);
int Utf8FollowerCount(unsigned char lead);
/// After ESC: the rest of a control sequence, single-shift or Alt key.
void SwallowEscapeSequence();
/// One key with all its bytes; false at the end of input.
bool ReadKey();

// ---- The plain face (console_plain.cpp) ----
// The state of the current output line, for a pipe and for the terminal's
// prompt face.
extern bool LineEmpty;
extern bool AfterGoto;     // a GotoXY came; the next text starts on a fresh line
extern int StreamColumn;   // characters on the terminal's line, for the backspace echo
extern bool WrapPending;   // the echo filled the terminal's last column; no wrap yet
extern bool LineCut;       // the last line read was longer than a ShortString holds
void PlainLineEnd();
/// A GotoXY cannot be shown in plain output: what follows it stands on a
/// line of its own.
void PlainFreshLineAfterGoto();
void PlainText(std::string_view text);
/// WriteInPlace's lines on the plain face, the line ends of a pipe.
void PlainInPlace(std::string_view lines);
ShortString ReadPlainLine();

// ---- The terminal face (console_terminal.cpp) ----
extern bool RawMode;
extern int TerminalRows, TerminalColumns;
extern int ViewTop;  // model row (0-based) shown on the terminal's first row
extern int BatchDepth;
void ResetRedrawClock();
void QueryTerminalSize();
/// The changed rows of the model, and the cursor, into the buffer.
void ComposeRedraw();
void Redraw();
/// A redraw when one is wanted or due (at most about 30 a second).
void MaybeRedraw();
termios RawTerminalMode();
void SetRawMode(bool on);
/// One line with the terminal's editing keys, echoed by the console.
ShortString ReadTerminalLine();
/// The cursor where the shell's prompt is to come: below the last text.
void EmitShellPosition();

// ---- Resizes and signals (console_hooks.cpp) ----
// A resume came while the console was busy: its next call redraws it all.
extern volatile sig_atomic_t RedrawWanted;
// Between SuspendConsole and ResumeConsole a presenter owns the screen.
extern volatile sig_atomic_t Handed;
extern int WakePipe[2];
void DrainWakePipe();
/// A resize or a wanted redraw taken: true when the whole model is to go out.
bool TakeWantedRedraw();
/// The SIGWINCH handler and its wake pipe, once, for a terminal face.
void WatchResizes();
/// The stop hook and the suspend and resume hooks, once.
void AddConsoleHooks();

}  // namespace textconsole
