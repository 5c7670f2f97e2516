#include "velconv/species.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct ListRow {
  const char* Text;
  bool Good;
};

TEST(ParseTypeList, TakesNamesBetweenCommasAndRefusesEmptyOnes) {
  const ListRow rows[] = {{"1", true},  {"1,2", true},  {"Ar,He", true}, {"", false},
                          {",1", false}, {"1,", false}, {"1,,2", false}};
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.Text);
    ResetSpecies();
    EXPECT_EQ(ParseTypeList(row.Text), row.Good);
  }
}

TEST(ParseMassList, TakesTypeColonPositiveMass) {
  const ListRow rows[] = {{"1:1", true},     {"1:1,2:4", true}, {"OW:15.999,HW1:1.008", true},
                          {"a:b:2", true},   // the last colon parts the type from the mass
                          {"1", false},      {":4", false},     {"1:", false},
                          {"1:0", false},    {"1:-4", false},   {"1:nan", false},
                          {"1:inf", false},  {"1:4,", false},   {"1:x", false}};
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.Text);
    ResetSpecies();
    EXPECT_EQ(ParseMassList(row.Text), row.Good);
  }
}

TEST(StandardAtomicWeight, KnowsTheSymbolsAsWrittenOnly) {
  struct Row {
    const char* Symbol;
    bool Known;
    double Weight;
  };
  const Row rows[] = {{"H", true, 1.008},       {"He", true, 4.002602}, {"Ar", true, 39.948},
                      {"U", true, 238.02891},   {"Pb", true, 207.2},    {"AR", false, 0},
                      {"ar", false, 0},         {"Tc", false, 0},       {"", false, 0},
                      {"1", false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Symbol);
    double weight = 0;
    EXPECT_EQ(StandardAtomicWeight(row.Symbol, weight), row.Known);
    if (row.Known) {
      EXPECT_EQ(weight, row.Weight);
    }
  }
}

TEST(AtomNameWeight, ReadsTheElementOnlyWhereTheNameHasOneReading) {
  struct Row {
    const char* Name;
    double Weight;  // 0: none
  };
  const Row rows[] = {{"AR", 39.948},  {"Ar", 39.948}, {"ar", 39.948}, {"OW", 15.999}, {"HW1", 1.008},
                      {"HW2", 1.008},  {"C12", 12.011}, {"H1'", 1.008}, {"MG", 24.305}, {"K", 39.0983},
                      {"CA", 0},       {"NA", 0},       {"HO", 0},      {"CL", 0},      {"Ca", 40.078},
                      {"Na", 22.98976928}, {"SOD", 0},  {"OXT", 0},     {"XX", 0},      {"1HB", 0},
                      {"", 0},         {"O-", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    double weight = 0;
    EXPECT_EQ(AtomNameWeight(row.Name, weight), row.Weight > 0);
    if (row.Weight > 0) {
      EXPECT_EQ(weight, row.Weight);
    }
  }
}

// The factor each atom's velocity gets, and what is owed once all are read.
TEST(TakeAtom, WeightsBySquareRootOfMassOverReference) {
  struct Row {
    const char* Types;   // --type, or ""
    const char* Masses;  // --masses, or ""
    bool Weighted;
    double Reference;    // 0: the lightest
    const char* Type;
    double Mass;
    MassSource Source;
    bool Kept;
    double Factor;
  };
  const Row rows[] = {
      {"", "", false, 0, "1", 4, MassSource::File, true, 1},
      {"2", "", false, 0, "1", 4, MassSource::File, false, 0},
      {"1,2", "", false, 0, "2", 4, MassSource::File, true, 1},
      {"", "", true, 1, "2", 4, MassSource::File, true, 2},
      {"", "", true, 4, "1", 1, MassSource::File, true, 0.5},
      {"", "", true, 0, "2", 4, MassSource::File, true, 2},            // sqrt(m) now, 1/sqrt(m0) later
      {"", "2:9", true, 1, "2", 4, MassSource::File, true, 3},         // --masses before the file
      {"", "", true, 39.948, "Ar", 0, MassSource::None, true, 1},     // the element table
      {"", "", true, 4.002602, "Ar", 0, MassSource::None, true, std::sqrt(39.948 / 4.002602)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Types) + " " + row.Masses + " " + row.Type);
    ResetSpecies();
    if (row.Types[0] != '\0') {
      ASSERT_TRUE(ParseTypeList(row.Types));
    }
    if (row.Masses[0] != '\0') {
      ASSERT_TRUE(ParseMassList(row.Masses));
    }
    if (row.Weighted) SetMassWeighted();
    if (row.Reference > 0) {
      ASSERT_TRUE(ParseReferenceMass(std::to_string(row.Reference)));
    }
    double factor = 0;
    EXPECT_EQ(TakeAtom(row.Type, row.Mass, row.Source, 1, factor), row.Kept);
    if (row.Kept) {
      EXPECT_DOUBLE_EQ(factor, row.Factor);
    }
  }
}

TEST(TakeAtom, LightestMassIsTheReferenceOwedAtTheEnd) {
  ResetSpecies();
  SetMassWeighted();
  double factor = 0;
  ASSERT_TRUE(TakeAtom("2", 4, MassSource::File, 1, factor));
  ASSERT_TRUE(TakeAtom("1", 0.25, MassSource::File, 2, factor));
  ASSERT_TRUE(TakeAtom("3", 9, MassSource::File, 3, factor));
  EXPECT_TRUE(SpeciesNeedsWholeInput());
  EXPECT_DOUBLE_EQ(LateSpeciesFactor(), 2.0);  // 1 / sqrt(0.25)
  EXPECT_DOUBLE_EQ(ReferenceMass(), 0.25);
  const std::vector<TypeMass> masses = MassesSeen();
  ASSERT_EQ(masses.size(), 3u);
  EXPECT_EQ(masses[0].Type, "1");
  EXPECT_EQ(masses[0].Least, 0.25);
  EXPECT_EQ(masses[2].Most, 9);
}

TEST(TakeAtom, MassColumnGivesARangePerType) {
  ResetSpecies();
  double factor = 0;
  ASSERT_TRUE(TakeAtom("", 2, MassSource::File, 1, factor));
  ASSERT_TRUE(TakeAtom("", 1, MassSource::File, 2, factor));
  ASSERT_TRUE(TakeAtom("", 3, MassSource::File, 3, factor));
  const std::vector<TypeMass> masses = MassesSeen();
  ASSERT_EQ(masses.size(), 1u);
  EXPECT_EQ(masses[0].Least, 1);
  EXPECT_EQ(masses[0].Most, 3);
  EXPECT_EQ(masses[0].Atoms, 3u);
  EXPECT_FALSE(SpeciesNeedsWholeInput());
  EXPECT_EQ(LateSpeciesFactor(), 1.0);
}

TEST(KeepTypeAlso, TypeidKeepsItsName) {
  ResetSpecies();
  ASSERT_TRUE(ParseTypeList("1"));
  KeepTypeAlso("0", "A");
  KeepTypeAlso("1", "B");
  double factor = 0;
  EXPECT_FALSE(TakeAtom("A", 1, MassSource::File, 1, factor));
  EXPECT_TRUE(TakeAtom("B", 4, MassSource::File, 2, factor));
}

}  // namespace

namespace {

// --frame=last: a frame that another follows takes its masses with it.
TEST(DropPendingSpecies, ForgetsTheMassesOfADroppedFrame) {
  ResetSpecies();
  SetMassWeighted();
  double factor = 0;
  ASSERT_TRUE(TakeAtom("Ar", 40, MassSource::File, 1, factor));
  KeepPendingSpecies();  // the end of the first input: its last frame stays
  ASSERT_TRUE(TakeAtom("He", 4, MassSource::File, 2, factor));
  DropPendingSpecies();  // another frame of the second input begins
  ASSERT_TRUE(TakeAtom("Ne", 20, MassSource::File, 3, factor));
  KeepPendingSpecies();
  EXPECT_DOUBLE_EQ(ReferenceMass(), 20);
  const std::vector<TypeMass> masses = MassesSeen();
  ASSERT_EQ(masses.size(), 2u);
  EXPECT_EQ(masses[0].Type, "Ar");
  EXPECT_EQ(masses[1].Type, "Ne");
}

}  // namespace
