// Text from outside (a file name typed at the prompt or given on the command
// line, a line quoted from an input file) made safe to show on a terminal:
// control characters and bytes that are not UTF-8 are written as escapes, so
// that no byte of it can move the cursor, set a title or change a colour.
//
// - C0 controls as three octal digits: ESC is \033, a line end \012;
// - DEL, the C1 controls (U+0080 to U+009F, which some terminals obey when
//   they come UTF-8 encoded) and every byte that is not part of a well-formed
//   UTF-8 character as \x and two hex digits, one escape a byte;
// - a backslash as \\, so that an escape shown is never the name's own text.
// Everything else, printable UTF-8 included, is kept as it is.
#pragma once
#include <string>
#include <string_view>

std::string VisibleText(std::string_view text);
