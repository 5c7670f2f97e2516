// The species of a gas. velhist works per unit mass, so atoms of different
// mass in one gas in equilibrium have different speed distributions and the
// verdict on all of them together is wrong. --type=T[,T...] keeps the atoms
// of some types; --mass-weighted writes u = v sqrt(m / m0), under which every
// species of such a gas has the one distribution of mass m0 (--reference-mass,
// else the lightest mass of the atoms taken). The masses: --masses=TYPE:M,...
// first, then what the file gives (a mass column or property, a data file's
// Masses, GSD's particles/mass), then the standard atomic weight of a type
// that is an element symbol. The sink (sink.h PutAtom) asks this module
// what to do with each atom: velconv's one readers::Species (readers/species.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readers/elements.h"
#include "readers/frame.h"
#include "readers/species.h"

// From the command line; false for a bad value.
bool ParseTypeList(std::string_view text);  ///< --type=T[,T...]
bool ParseMassList(std::string_view text);  ///< --masses=TYPE:M[,TYPE:M...]
bool ParseReferenceMass(std::string_view text);
void SetMassWeighted();
/// For a format whose types have a number and a name (GSD's typeid and
/// type names): --type's alias keeps name as well.
void KeepTypeAlso(std::string_view alias, std::string_view name);
/// Clears every setting and what was seen: for the tests.
void ResetSpecies();

/// --type or --mass-weighted: an input must tell each atom's type or mass.
bool SpeciesAsked();
bool MassWeighted();
/// Where the file's mass of an atom came from, for the report.
using MassSource = readers::MassSource;

/// For one atom of a wanted frame: false when its type is not kept;
/// otherwise the factor its velocity is multiplied by (sqrt(m) before the
/// lightest mass is known, sqrt(m / m0) with --reference-mass, 1 without
/// --mass-weighted). Stops the run (place for the message) when
/// --mass-weighted finds no mass for the atom.
bool TakeAtom(std::string_view type, double mass, MassSource source, std::uint64_t place, double& factor);
/// The mass the last atom TakeAtom took was found to have; 0 for none.
double TakenMass();
/// With --frame=last each frame's atoms are pending until the input ends:
/// a frame that another follows is dropped, its masses with it.
void DropPendingSpecies();
void KeepPendingSpecies();
/// The factor still owed by every weighted component once all are read:
/// 1 / sqrt(m0) with the lightest mass as m0, else 1. Non-1 only where the
/// sink keeps the components until the end (SpeciesNeedsWholeInput).
double LateSpeciesFactor();
bool SpeciesNeedsWholeInput();

using readers::StandardAtomicWeight;  ///< of an element symbol
using readers::AtomNameWeight;        ///< of an atom named as a GROMACS topology names it

/// Before the output is written: stops the run when --type kept no atom
/// (a type misspelt), naming the types the input has.
void CheckTypesTaken();
/// At the end: the masses used or seen, per type, and the warning when
/// several masses were taken without --mass-weighted.
void ReportSpecies(std::FILE* report);

// For the sidecar.
const std::vector<std::string>& KeptTypes();
/// --masses and --reference-mass as given (0: none).
std::vector<std::pair<std::string, double>> GivenMassList();
double GivenReferenceMass();
double ReferenceMass();  ///< m0 as used; 0 without --mass-weighted
using TypeMass = readers::TypeMass;
std::vector<TypeMass> MassesSeen();
