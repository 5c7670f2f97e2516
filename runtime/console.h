// The text console: an 80x25 text-screen model (cursor column and row, scrolling
// at the last row) shown on a terminal with VT sequences, or written as plain
// text to a pipe or file. The cursor position is always the model's.
//
// Terminal (standard input and output both terminals): before the first
// TextMode3 text goes out at the terminal's own position; after it the model
// is drawn on the terminal's top rows (on a terminal of fewer than 25 rows a
// window of the model that follows the cursor; columns beyond the terminal's
// width are not shown), redrawn at most about 30 times a second and always on
// Flush, ReadLine, WaitKey, TextMode3, SuspendConsole and at the end.
// Plain (otherwise, and on a terminal whose TERM is dumb or unset): a line end
// is "\n"; a GotoXY cannot be shown, so the next text starts on a fresh line;
// TextMode3 ends a non-empty line.
// Output is buffered; a failing write stops with run-time error 101, a failing
// read of standard input (not its end) with 100. The end of the program puts
// the terminal back as found (line mode, echo, colours, cursor shown), and so
// does Ctrl-Z until the run continues: then raw mode comes back where it was,
// the screen face is redrawn and the prompt's line typed so far shown again.
#pragma once
#include <string_view>

#include "runtime/shortstring.h"

/// Start-up: standard input and output become the text screen and keyboard.
/// Called again (tests), it clears the model and chooses the face anew.
void InitConsole();
bool ConsoleIsTerminal();

void Write(std::string_view text);
/// Carriage return and line feed; at the last row the screen scrolls up.
void WriteLn();
void Flush();
/// Between the two, writes and moves of the cursor only change the model; the
/// terminal screen is redrawn (when due) at the end, once for all of them.
void BeginConsoleBatch();
void EndConsoleBatch();
/// A run of displays in place: for each text, Write(text), WriteLn() and the
/// cursor back where the text began, with the same screen and bytes, at once.
/// lines holds count texts, each ended by '\n', none shorter than the one
/// before it, none with a control character. False, with nothing done, where
/// the console cannot show them so (the last would reach the last column, the
/// prompt's face, a presenter's): the caller then shows them one by one.
bool WriteInPlace(std::string_view lines, int count);
/// One line of at most 126 characters, with editing on a terminal (backspace
/// a character, Ctrl-W the word before it, Ctrl-U the whole line); the end of
/// input gives an empty line. Skips to the next input line.
ShortString ReadLine();
/// True when the line ReadLine last gave came from a longer one (more than
/// 255 bytes from a pipe): it holds only the start of what was read.
bool LastLineCut();

/// Cursor column and row of the model, 1-based.
int WhereX();
int WhereY();
void GotoXY(int column, int row);
/// The character the model holds at column, row (1-based); blank outside.
char ScreenChar(int column, int row);
/// Switches to 80x25 colour text mode 3: clears the screen, cursor home.
void TextMode3();
/// Character columns of the current text mode (the terminal's width at
/// start-up, 80 after TextMode3).
int TextColumns();

/// Waits for one key and throws it away (the whole byte sequence of a key
/// that sends several). At end of input it returns at once. On a terminal
/// the keys typed before the wait are dropped first: it waits for a key of
/// its own. From a pipe the next byte is the key.
void WaitKey();
/// On a terminal, throws away what was typed and not yet read; nothing from
/// a pipe. For key-wait hooks, once their picture is up.
void DropTypedKeys();
/// While a hook is set, WaitKey calls it instead of waiting itself (the
/// graphics presenters listen to their window and to the console). nullptr
/// removes it.
void SetKeyWaitHook(void (*hook)());
/// For key-wait hooks: true when a key (or the end of input) arrived on the
/// console within timeoutMs; the key is swallowed.
bool PollConsoleKey(int timeoutMs);
/// Hands the terminal to a full-screen presenter (raw mode, nothing echoed)
/// and takes it back; the screen model is redrawn on return.
void SuspendConsole();
void ResumeConsole();
