/*
 * Checks how Species picks atoms by type, finds their masses and turns these into velocity
 * factors, and how symbols and atom names are looked up as elements. A Species is set up first,
 * through its Parse calls and SetMassWeighted, then fed atom by atom through Take; what it
 * gathered is asked for afterwards. It keeps state from one atom to the next, so the table tests
 * make a new one for each row. With no reference mass given, Take can only apply sqrt(m), and
 * LateFactor supplies the rest once the lightest mass is known.
 */
#include "readers/species.h"

#include "readers/elements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using readers::MassSource;
using readers::Species;
using readers::TypeMass;
using Taken = readers::Species::Taken;

// Shared by the two parsing tests: an option's text and whether parsing accepts it.
struct ListRow {
  const char* Text;
  bool Good;
};

TEST(ParseTypes, TakesNamesBetweenCommasAndRefusesEmptyOnes) {
  const ListRow rows[] = {{"1", true},  {"1,2", true},  {"Ar,He", true}, {"", false},
                          {",1", false}, {"1,", false}, {"1,,2", false}};
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.Text);
    Species species;
    EXPECT_EQ(species.ParseTypes(row.Text), row.Good);
  }
}

TEST(ParseMasses, TakesTypeColonPositiveMass) {
  // A mass goes under a square root and may become the divisor, so zero, negative, infinite and
  // NaN values are refused. One bad entry fails the whole list, as the trailing comma of "1:4,"
  // does.
  const ListRow rows[] = {{"1:1", true},     {"1:1,2:4", true}, {"OW:15.999,HW1:1.008", true},
                          {"a:b:2", true},   // the last colon parts the type from the mass
                          {"1", false},      {":4", false},     {"1:", false},
                          {"1:0", false},    {"1:-4", false},   {"1:nan", false},
                          {"1:inf", false},  {"1:4,", false},   {"1:x", false}};
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.Text);
    Species species;
    EXPECT_EQ(species.ParseMasses(row.Text), row.Good);
  }
}

TEST(StandardAtomicWeight, KnowsTheSymbolsAsWrittenOnly) {
  struct Row {
    const char* Symbol;
    bool Known;
    double Weight;
  };
  // Case matters here, unlike in AtomNameWeight, which also takes AR and ar. Tc is an element's
  // symbol, but no weight is given for it.
  const Row rows[] = {{"H", true, 1.008},       {"He", true, 4.002602}, {"Ar", true, 39.948},
                      {"U", true, 238.02891},   {"Pb", true, 207.2},    {"AR", false, 0},
                      {"ar", false, 0},         {"Tc", false, 0},       {"", false, 0},
                      {"1", false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Symbol);
    double weight = 0;
    EXPECT_EQ(readers::StandardAtomicWeight(row.Symbol, weight), row.Known);
    if (row.Known) {
      EXPECT_EQ(weight, row.Weight);
    }
  }
}

// The factor each atom's velocity gets, and what is owed once all are read.
TEST(Take, WeightsBySquareRootOfMassOverReference) {
  struct Row {
    const char* Types;   // --type, or ""
    const char* Masses;  // --masses, or ""
    bool Weighted;
    double Reference;    // 0: the lightest
    const char* Type;
    double Mass;
    MassSource Source;
    Taken Kept;
    double Factor;
  };
  // With a reference of 1, mass 4 gives sqrt(4 / 1) = 2; with a reference of 4, mass 1 gives
  // sqrt(1 / 4) = 0.5. "2:9" puts 9 in place of the file's 4, so the factor is 3. The Factor of a
  // row that is not Kept is not compared.
  const Row rows[] = {
      {"", "", false, 0, "1", 4, MassSource::File, Taken::Kept, 1},
      {"2", "", false, 0, "1", 4, MassSource::File, Taken::Dropped, 0},
      {"1,2", "", false, 0, "2", 4, MassSource::File, Taken::Kept, 1},
      {"", "", true, 1, "2", 4, MassSource::File, Taken::Kept, 2},
      {"", "", true, 4, "1", 1, MassSource::File, Taken::Kept, 0.5},
      {"", "", true, 0, "2", 4, MassSource::File, Taken::Kept, 2},            // sqrt(m) now, 1/sqrt(m0) later
      {"", "2:9", true, 1, "2", 4, MassSource::File, Taken::Kept, 3},         // --masses before the file
      {"", "", true, 39.948, "Ar", 0, MassSource::None, Taken::Kept, 1},     // the element table
      {"", "", true, 4.002602, "Ar", 0, MassSource::None, Taken::Kept, std::sqrt(39.948 / 4.002602)},
      // No mass anywhere: a fault of the weighting, an unweighted atom without.
      {"", "", true, 1, "1", 0, MassSource::None, Taken::NoMass, 0},
      {"", "", true, 1, "1", 4, MassSource::None, Taken::NoMass, 0},  // a mass the file does not give is none
      {"", "", false, 0, "1", 0, MassSource::None, Taken::Kept, 1},
      {"2", "", true, 1, "1", 0, MassSource::None, Taken::Dropped, 0},  // not kept: its mass does not matter
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Types) + " " + row.Masses + " " + row.Type);
    Species species;
    if (row.Types[0] != '\0') {
      ASSERT_TRUE(species.ParseTypes(row.Types));
    }
    if (row.Masses[0] != '\0') {
      ASSERT_TRUE(species.ParseMasses(row.Masses));
    }
    if (row.Weighted) species.SetMassWeighted();
    // A reference of 0 is not parsed at all, which leaves the lightest mass as the reference.
    if (row.Reference > 0) {
      // std::to_string writes six decimals, enough for the references in the table, such as
      // 4.002602; one with more digits would be rounded on the way.
      ASSERT_TRUE(species.ParseReferenceMass(std::to_string(row.Reference)));
    }
    double factor = 0;
    EXPECT_EQ(species.Take(row.Type, row.Mass, row.Source, factor), row.Kept);
    if (row.Kept == Taken::Kept) {
      EXPECT_DOUBLE_EQ(factor, row.Factor);
    }
  }
}

TEST(Take, LightestMassIsTheReferenceOwedAtTheEnd) {
  Species species;
  species.SetMassWeighted();
  double factor = 0;
  // The lightest mass comes second, so neither the first nor the last atom gives the right
  // reference.
  ASSERT_EQ(species.Take("2", 4, MassSource::File, factor), Taken::Kept);
  ASSERT_EQ(species.Take("1", 0.25, MassSource::File, factor), Taken::Kept);
  ASSERT_EQ(species.Take("3", 9, MassSource::File, factor), Taken::Kept);
  EXPECT_TRUE(species.NeedsWholeInput());
  // Take's factor and this one multiply to the full weight: mass 4 got sqrt(4) = 2 and now 2 more,
  // which is 4 = sqrt(4 / 0.25).
  EXPECT_DOUBLE_EQ(species.LateFactor(), 2.0);  // 1 / sqrt(0.25)
  EXPECT_DOUBLE_EQ(species.ReferenceMass(), 0.25);
  const std::vector<TypeMass> masses = species.MassesSeen();
  ASSERT_EQ(masses.size(), 3u);
  // The list is ordered by type, not by arrival: type 1 was taken second.
  EXPECT_EQ(masses[0].Type, "1");
  EXPECT_EQ(masses[0].Least, 0.25);
  EXPECT_EQ(masses[2].Most, 9);
}

TEST(Take, MassColumnGivesARangePerType) {
  Species species;
  double factor = 0;
  // The empty type stands for atoms that have a mass but no type. They share one entry, whose
  // Least and Most widen to 1 and 3.
  ASSERT_EQ(species.Take("", 2, MassSource::File, factor), Taken::Kept);
  ASSERT_EQ(species.Take("", 1, MassSource::File, factor), Taken::Kept);
  ASSERT_EQ(species.Take("", 3, MassSource::File, factor), Taken::Kept);
  const std::vector<TypeMass> masses = species.MassesSeen();
  ASSERT_EQ(masses.size(), 1u);
  EXPECT_EQ(masses[0].Least, 1);
  EXPECT_EQ(masses[0].Most, 3);
  EXPECT_EQ(masses[0].Atoms, 3u);
  EXPECT_FALSE(species.NeedsWholeInput());
  // Without weighting nothing is owed at the end, so the late factor is exactly 1.
  EXPECT_EQ(species.LateFactor(), 1.0);
}

TEST(TypeAlias, TypeidKeepsItsName) {
  Species species;
  // The choice is given by number before the names are known. Atoms then arrive under their names,
  // and number 1 has to select B.
  ASSERT_TRUE(species.ParseTypes("1"));
  species.TypeAlias("0", "A");
  species.TypeAlias("1", "B");
  double factor = 0;
  EXPECT_EQ(species.Take("A", 1, MassSource::File, factor), Taken::Dropped);
  EXPECT_EQ(species.Take("B", 4, MassSource::File, factor), Taken::Kept);
}

// What a consumer reports at the end, and the fault of types that kept
// nothing, come back as values.
TEST(Species, ReportsItsChoiceAndReturnsTheFaultOfTypesThatKeptNothing) {
  Species kept;
  ASSERT_TRUE(kept.ParseTypes("1,3"));
  double factor = 0;
  ASSERT_EQ(kept.Take("2", 4, MassSource::File, factor), Taken::Dropped);
  // Dropped atoms are still remembered by type, because the fault below lists what was there
  // instead; the empty type is shown as "none".
  ASSERT_EQ(kept.Take("", 1, MassSource::None, factor), Taken::Dropped);
  const auto error = kept.CheckTypesTaken();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, readers::ExitNoVelocity);
  EXPECT_EQ(error->Message, "no atom of type 1, 3 in the frames taken (their types: none, 2)");
  ASSERT_EQ(kept.Take("3", 9, MassSource::File, factor), Taken::Kept);
  // One kept atom is enough to clear the fault, although type 1 never came.
  EXPECT_FALSE(kept.CheckTypesTaken());
  // Type 2 was dropped, so its mass does not appear among those reported.
  EXPECT_EQ(kept.ReportLines(),
            (std::vector<std::string>{"--type: only the atoms of type 1, 3", "masses: type 3 mass 9 (the file)"}));
  EXPECT_EQ(kept.MassesWarning(), "");

  Species mixed;
  // The given 40 goes before the element table's 39.948, while He, which is not in the list, falls
  // back on the table. The report names the source of each.
  ASSERT_TRUE(mixed.ParseMasses("Ar:40"));
  ASSERT_EQ(mixed.Take("Ar", 0, MassSource::None, factor), Taken::Kept);
  ASSERT_EQ(mixed.Take("He", 0, MassSource::None, factor), Taken::Kept);
  EXPECT_EQ(mixed.ReportLines(),
            std::vector<std::string>{"masses: type Ar mass 40 (--masses), type He mass 4.002602 (the element table)"});
  EXPECT_EQ(mixed.MassesWarning(),
            "warning: the atoms taken have several masses (4.002602 to 40); velhist works per unit mass, so its "
            "verdict on them together will be wrong: give --mass-weighted, or --type=T for one species");
  // Set after the atoms were taken, this changes only what is said about them: the warning goes,
  // and a line on the weighting is added with the lightest mass as m0.
  mixed.SetMassWeighted();
  EXPECT_EQ(mixed.MassesWarning(), "");
  EXPECT_EQ(mixed.ReportLines().back(), "--mass-weighted: u = v sqrt(m / m0) with m0 = 4.002602 (the lightest)");
  EXPECT_EQ(Species::NoMassText("OW"), "no mass for type OW (give it with --masses=OW:M)");
}

}  // namespace

namespace {

// --frame=last: a frame that another follows takes its masses with it.
TEST(DropPending, ForgetsTheMassesOfADroppedFrame) {
  // Masses stay pending from one KeepPending to the next, and DropPending forgets only those. Ar
  // is already kept when He is dropped, so it survives.
  Species species;
  species.SetMassWeighted();
  double factor = 0;
  ASSERT_EQ(species.Take("Ar", 40, MassSource::File, factor), Taken::Kept);
  species.KeepPending();  // the end of the first input: its last frame stays
  ASSERT_EQ(species.Take("He", 4, MassSource::File, factor), Taken::Kept);
  species.DropPending();  // another frame of the second input begins
  ASSERT_EQ(species.Take("Ne", 20, MassSource::File, factor), Taken::Kept);
  species.KeepPending();
  // Had the dropped He still counted, the reference would be 4; of the kept 40 and 20 the lighter
  // is 20.
  EXPECT_DOUBLE_EQ(species.ReferenceMass(), 20);
  const std::vector<TypeMass> masses = species.MassesSeen();
  ASSERT_EQ(masses.size(), 2u);
  EXPECT_EQ(masses[0].Type, "Ar");
  EXPECT_EQ(masses[1].Type, "Ne");
}

TEST(AtomNameWeight, ReadsTheElementOnlyWhereTheNameHasOneReading) {
  struct Row {
    const char* Name;
    double Weight;  // 0: none
  };
  // Capitals alone can be ambiguous: CA may be calcium or a carbon with a letter after it, so it
  // gets no weight, while Ca does. Digits and primes after the element are passed over, as in HW1
  // and H1', but a digit in front, as in 1HB, gives none.
  const Row rows[] = {{"AR", 39.948},  {"Ar", 39.948}, {"ar", 39.948}, {"OW", 15.999}, {"HW1", 1.008},
                      {"HW2", 1.008},  {"C12", 12.011}, {"H1'", 1.008}, {"MG", 24.305}, {"K", 39.0983},
                      {"CA", 0},       {"NA", 0},       {"HO", 0},      {"CL", 0},      {"Ca", 40.078},
                      {"Na", 22.98976928}, {"SOD", 0},  {"OXT", 0},     {"XX", 0},      {"1HB", 0},
                      {"", 0},         {"O-", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    double weight = 0;
    // A Weight of 0 in the table doubles as the expected refusal.
    EXPECT_EQ(readers::AtomNameWeight(row.Name, weight), row.Weight > 0);
    if (row.Weight > 0) {
      EXPECT_EQ(weight, row.Weight);
    }
  }
}

}  // namespace
