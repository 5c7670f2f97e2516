// The elements by their symbols, for the files that name atoms by element
// (an extended XYZ's species, a dump's element column) and give no masses.
#pragma once
#include <string_view>

namespace readers {

/// The standard atomic weight of an element symbol ("Ar", any case after the
/// first letter not accepted: "AR" is no symbol); false for none.
bool StandardAtomicWeight(std::string_view symbol, double& weight);
/// The standard atomic weight of an atom named as a GROMACS topology names
/// it: the element's symbol in capitals, then digits or primes ("AR", "OW",
/// "HW1", "C12"), or the symbol as written ("Ar"). A name of more than two
/// letters, or one whose two letters read as two elements ("CA": a carbon
/// or calcium, "NA", "HO"), gives none: false.
bool AtomNameWeight(std::string_view name, double& weight);

}  // namespace readers
