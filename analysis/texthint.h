// The most natural first mistake: giving velhist the simulation's text output
// (a LAMMPS dump, a CSV, an XYZ) rather than a velocity file made from it.
// Its bytes read as records all the same and give a plausible picture, so the
// run goes on as ever and one line on standard error says what to do.
#pragma once
#include <string>

/// Whether the file's first bytes (64, or all of a shorter file of at least
/// one record) are printable ASCII, tabs and line ends. A velocity file's are
/// not: a component's integer part would have to be 8224 or more.
bool LooksLikeText(const char* path);

/// Before the passes: remembers whether the velocity file looks like text.
void CheckForText(const char* path);
/// After the run: when it did, the line for standard error that names
/// velconv (without a line end); else empty.
std::string TextHint();
