// The plain face: standard output a pipe or a file, or a terminal that takes
// no control sequences (TERM dumb or unset), and the terminal before its first
// TextMode3, which writes at the terminal's own position. Text goes out as a
// stream of lines and the model only keeps the cursor.
//
// The rules it keeps: a line end is "\n" (on the terminal "\r\n"); a GotoXY
// cannot be shown, so the text after it starts on a fresh line; TextMode3 ends
// a non-empty line. A line read from a pipe keeps its carriage returns but
// the one before the line feed, and past 255 bytes only its start (LineCut).
#include "runtime/console.h"
#include "runtime/console_parts.h"

namespace textconsole {

bool LineEmpty = true;
bool AfterGoto;
int StreamColumn;
bool WrapPending;
bool LineCut;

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

// What the displays one by one write: a fresh line if a GotoXY came after
// text (the first display's), then each text and its line end; after the
// last one's GotoXY the next text starts on a fresh line.
void PlainInPlace(std::string_view lines) {
  PlainFreshLineAfterGoto();
  Emit(lines);
  LineEmpty = true;
  StreamColumn = 0;
  AfterGoto = true;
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

}  // namespace textconsole

bool LastLineCut() { return textconsole::LineCut; }
