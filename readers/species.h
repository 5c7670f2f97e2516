// The species of a gas. velhist works per unit mass, so atoms of different
// mass in one gas in equilibrium have different speed distributions and the
// verdict on all of them together is wrong. Types to keep (--type=T[,T...])
// keep the atoms of some types; the mass weighting (--mass-weighted) writes
// u = v sqrt(m / m0), under which every species of such a gas has the one
// distribution of mass m0 (the reference mass, else the lightest mass of the
// atoms taken). The masses: those given by type (--masses=TYPE:M,...) first,
// then what the file gives (a mass column or property, a data file's Masses,
// GSD's particles/mass), then the standard atomic weight of a type that is an
// element symbol. A consumer owns one Species for a run and asks it, atom by
// atom, what to do with each (FrameSink::PutAtom's type, mass and source).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readers/frame.h"
#include "readers/reader.h"

namespace readers {

struct TypeMass {
  std::string Type;
  double Least, Most;  ///< a type's masses: one, or a range from a mass column
  std::uint64_t Atoms;
  const char* Source;  ///< "--masses", "the file", "the element table"
};

class Species {
 public:
  Species() = default;
  // The last type looked up points into the maps, which a move keeps.
  Species(const Species&) = delete;
  Species& operator=(const Species&) = delete;
  Species(Species&&) = default;
  Species& operator=(Species&&) = default;

  // The settings; false for a bad value.
  bool ParseTypes(std::string_view text);   ///< "T[,T...]"
  bool ParseMasses(std::string_view text);  ///< "TYPE:M[,TYPE:M...]"
  bool ParseReferenceMass(std::string_view text);
  void SetMassWeighted() { Weighted_ = true; }
  /// number stands for name (FrameSink::TypeAlias): keeping one keeps both.
  void TypeAlias(std::string_view number, std::string_view name);

  /// Types to keep or the weighting: an input must tell each atom's type or mass.
  bool Asked() const { return Weighted_ || !Types_.empty(); }
  bool MassWeighted() const { return Weighted_; }
  /// The weighting by the lightest mass, known only once every atom is read.
  bool NeedsWholeInput() const { return Weighted_ && Reference_ == 0; }

  enum class Taken { Dropped, Kept, NoMass };
  /// For one atom of a wanted frame: Dropped when its type is not kept;
  /// NoMass when the weighting finds no mass for it (NoMassText says so);
  /// else Kept with the factor its velocity is multiplied by (sqrt(m) before
  /// the lightest mass is known, sqrt(m / m0) with a reference mass, 1
  /// without the weighting).
  Taken Take(std::string_view type, double mass, MassSource source, double& factor);
  /// The mass the last atom Take kept was found to have; 0 for none.
  double TakenMass() const { return TakenMass_; }
  /// "no mass for type T (give it with --masses=T:M)", or for no type.
  static std::string NoMassText(std::string_view type);
  /// With only the last frame taken, each frame's atoms are pending until
  /// the input ends: a frame that another follows is dropped, its masses with it.
  void DropPending();
  void KeepPending();
  /// The factor still owed by every weighted component once all are read:
  /// 1 / sqrt(m0) with the lightest mass as m0, else 1.
  double LateFactor() const;

  /// Types to keep that kept no atom (a type misspelt): the error, naming
  /// the types the input has.
  std::optional<Error> CheckTypesTaken() const;
  /// The report's lines (without the program's name) and, when several
  /// masses were taken without the weighting, the warning ("" for none).
  std::vector<std::string> ReportLines() const;
  std::string MassesWarning() const;

  const std::vector<std::string>& KeptTypes() const { return Types_; }
  std::vector<std::pair<std::string, double>> GivenMasses() const { return {Given_.begin(), Given_.end()}; }
  double GivenReferenceMass() const { return Reference_; }
  double ReferenceMass() const;  ///< m0 as used; 0 without the weighting
  std::vector<TypeMass> MassesSeen() const;

 private:
  struct Seen {
    double Least = 0, Most = 0;
    std::uint64_t Atoms = 0;
    const char* Source = "";
  };
  bool Kept(std::string_view type) const;

  std::vector<std::string> Types_;    // to keep
  std::vector<std::string> AlsoKept_;  // names of typeids in Types_ (TypeAlias)
  std::map<std::string, double, std::less<>> Given_;
  bool Weighted_ = false;
  double Reference_ = 0;  // 0: the lightest taken
  std::map<std::string, Seen, std::less<>> SeenTypes_;
  double Lightest_ = 0;  // of the atoms taken, 0 before the first with a mass
  // The same as they stood before the pending frame.
  std::map<std::string, Seen, std::less<>> KeptSeen_;
  double KeptLightest_ = 0;
  // The last type looked up: atoms come in runs of one type, and the maps
  // are the costly part of an atom.
  std::string LastType_;
  bool LastKept_ = false;
  Seen* LastSeen_ = nullptr;
  double LastGiven_ = 0, LastElement_ = 0;  // its given mass and standard atomic weight, 0 for none
  double TakenMass_ = 0;
};

}  // namespace readers
