// The elements by their symbols, for the files that name atoms by element
// (an extended XYZ's species, a dump's element column) and give no masses.
#pragma once
#include <string_view>

namespace readers {

/// The standard atomic weight of an element symbol ("Ar", any case after the
/// first letter not accepted: "AR" is no symbol); false for none.
bool StandardAtomicWeight(std::string_view symbol, double& weight);

}  // namespace readers
