// What the readers of the engines' own files (GROMACS, HOOMD-blue, numpy
// archives, LAMMPS data files) say about an input in their report lines:
// which of its frames the consumer takes, and at which step.
#pragma once
#include <cstdint>
#include <string>

/// The frames (counted from 1) that the sink's choice takes of count: false
/// when it takes none (a frame number beyond count, which the sink reports).
bool TakenFrames(std::uint64_t count, std::uint64_t& first, std::uint64_t& last);
/// "frame 3 of 5" or "frames 1 to 5 of 5"; without " of 5" when the input
/// was not read to its end (whole false), which is when the count is unknown.
std::string TakenFramesText(std::uint64_t count, std::uint64_t first, std::uint64_t last, bool whole = true);
