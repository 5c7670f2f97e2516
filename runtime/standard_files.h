// The three standard descriptors of a program that reads and writes files
// by name. One that is closed at the start would be the number the next
// open takes, so that an input or the output would pass for it (the report
// written into the output file, say); each closed one is given /dev/null
// instead, and remembered, so that a read or write meant for it still fails.
#pragma once

/// At the start of main, before anything is opened.
void ReserveStandardFiles();
/// True when fd (0, 1 or 2) was closed at the start.
bool StandardWasClosed(int fd);
