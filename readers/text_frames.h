// What the readers of text frames share (LAMMPS dumps in formats.cpp,
// extended XYZ in xyz.cpp, tables in table.cpp): the atom lines of a frame
// parsed on every core, the columns chosen by Options, and the faults named
// by their line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readers/lines.h"

namespace text_frames {

std::size_t SplitBlanks(std::string_view line, std::vector<std::string_view>& fields);
[[noreturn]] void FailAt(int code, std::uint64_t line, const std::string& reason);
[[noreturn]] void FailRead();
/// The atom lines of a frame, as many at a time as the input's buffer holds;
/// header: a dump's ATOMS line, whose small frames are parsed many at once,
/// ahead ("" for none).
void ReadAtomLines(std::uint64_t atoms, const LineLayout& layout, bool wanted, std::string_view header = {});
/// A column from Options' columns: a number from 1, or a name in the
/// header; fallback where none is given.
long FindColumn(const std::string& wanted, const char* fallback, const std::vector<std::string_view>& header,
                std::size_t columns, std::uint64_t headerLine, bool& byNumber);

void ReadLammpsImpl();  // formats.cpp
void ReadXyzImpl();     // xyz.cpp
void ReadCsvImpl();     // table.cpp

}  // namespace text_frames
