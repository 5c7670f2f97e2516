// The comment line of an extended XYZ frame, read as ASE reads it: pairs
// key=value between blanks, blanks around "=" allowed; quotes ("..." '...')
// and brackets ({...} [...]) hold blanks and "=" within a value; a backslash
// takes the next character as it is, inside quotes or out (ASE writes a
// quote within a quoted value as \"); a key without "=" has the value T; of
// a key given twice the last counts. Then the Properties value
// (name:type:count triples) that gives the columns of the atom lines.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

/// The value of key (any case) in comment; false when it is not there.
bool FindCommentKey(std::string_view comment, std::string_view key, std::string& value);

/// The most columns of an atom line, all properties together.
constexpr std::size_t MostXyzColumns = 4096;

struct VelocityColumns {
  std::size_t Columns = 0;  ///< all columns of an atom line
  std::size_t First = 0;    ///< the velocity's first column
  std::size_t Count = 0;    ///< 2 or 3; 0 without a velocity property
  bool Momenta = false;     ///< the columns are ASE's momenta (no vel or velo)
  long Species = -1;        ///< the column of species (S:1), or -1
  long Masses = -1;         ///< the column of masses (R:1), or -1
};

/// From the Properties value (vel or velo; else momenta, which ASE writes,
/// with species and masses beside it); false with the reason in problem when it is
/// malformed, names its velocity twice, or has more than MostXyzColumns.
bool ParseProperties(std::string_view properties, VelocityColumns& found, std::string& problem);
