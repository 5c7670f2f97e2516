// The command line: words split at blanks and control characters. Words that
// begin with "--" are options and are taken out; the rest are parameters.
#pragma once
#include <string_view>

#include "runtime/shortstring.h"

void InitCommandLine(int argc, char** argv);

/// Number of parameters (options not counted).
int ParamCount();
/// Parameter n, 1-based (0: the program's path); empty when there is none.
ShortString ParamStr(int n);

int OptionCount();
/// Option i, 0-based, without its leading "--" ("png=out.png"); empty when
/// there is none.
std::string_view OptionText(int i);
