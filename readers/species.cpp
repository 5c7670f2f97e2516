/*
 * Settings parsed from option text decide what Take does with an atom: whether its type is kept,
 * which mass it gets and by what factor its velocity is scaled. Take also tallies the atoms and
 * masses of each type, and the report, the warning and the error for absent types are built from
 * those tallies. KeepPending snapshots the tallies and the lightest mass, and DropPending returns
 * to that snapshot. Without a reference mass, the scaling is finished by LateFactor, which is
 * right only after the last Take.
 */
#include "readers/species.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "readers/elements.h"
#include "readers/lines.h"
#include "runtime/visible.h"

namespace readers {
namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

bool ParseMass(std::string_view text, double& mass) {
  return ParseReal(text, mass) && std::isfinite(mass) && mass > 0;
}

}  // namespace

bool Species::Kept(std::string_view type) const {
  return Types_.empty() || std::find(Types_.begin(), Types_.end(), type) != Types_.end() ||
         std::find(AlsoKept_.begin(), AlsoKept_.end(), type) != AlsoKept_.end();
}

// An empty item fails, so "", "1,,2" and "1," are all refused; the items before it stay in Types_.
bool Species::ParseTypes(std::string_view text) {
  Types_.clear();
  while (true) {
    const std::size_t comma = std::min(text.find(','), text.size());
    if (comma == 0) return false;
    Types_.emplace_back(text.substr(0, comma));
    if (comma == text.size()) return true;
    text.remove_prefix(comma + 1);
  }
}

// Acts only when the alias itself was asked for; the Kept test also stops a repeated alias from
// being added twice.
void Species::TypeAlias(std::string_view alias, std::string_view name) {
  if (Types_.empty() || std::find(Types_.begin(), Types_.end(), alias) == Types_.end() || Kept(name)) return;
  AlsoKept_.emplace_back(name);
  LastSeen_ = nullptr;  // the kept types changed
}

bool Species::ParseMasses(std::string_view text) {
  Given_.clear();
  while (true) {
    const std::size_t comma = std::min(text.find(','), text.size());
    const std::string_view pair = text.substr(0, comma);
    // The last colon splits the pair, so a type may contain colons: "a:b:12" gives type "a:b" mass
    // 12.
    const std::size_t colon = pair.rfind(':');
    double mass = 0;
    if (colon == 0 || colon == std::string_view::npos || !ParseMass(pair.substr(colon + 1), mass)) return false;
    // A type given twice takes its later mass.
    Given_[std::string(pair.substr(0, colon))] = mass;
    if (comma == text.size()) return true;
    text.remove_prefix(comma + 1);
  }
}

bool Species::ParseReferenceMass(std::string_view text) { return ParseMass(text, Reference_); }

Species::Taken Species::Take(std::string_view type, double mass, MassSource source, double& factor) {
  // A null LastSeen_ forces a fresh lookup even for the same type, so whatever changes the kept
  // types or replaces SeenTypes_ must clear it.
  if (LastSeen_ == nullptr || type != LastType_) {
    LastType_ = std::string(type);
    LastKept_ = Kept(type);
    auto found = SeenTypes_.find(type);
    if (found == SeenTypes_.end()) found = SeenTypes_.emplace(std::string(type), Seen()).first;
    // Map nodes stay put when other types are inserted, so the pointer outlives later lookups.
    LastSeen_ = &found->second;
    const auto given = Given_.find(type);
    LastGiven_ = given == Given_.end() ? 0 : given->second;
    LastElement_ = 0;
    if (!type.empty()) StandardAtomicWeight(type, LastElement_);
  }
  // Counted before the type is judged: CheckTypesTaken needs the dropped types to name what the
  // input has.
  ++LastSeen_->Atoms;
  if (!LastKept_) return Taken::Dropped;
  const char* from = source == MassSource::File ? "the file" : "the element table";
  if (LastGiven_ > 0) {
    mass = LastGiven_;
    from = "--masses";
  } else if (source == MassSource::None) {
    mass = 0;
  }
  // A file mass of exactly 0 also falls back to the element's weight; a negative or NaN one does
  // not.
  if (mass == 0 && LastElement_ > 0) {
    mass = LastElement_;
    from = "the element table";
  }
  // The negated comparison catches NaN too. Without the weighting such an atom is still kept, with
  // mass 0 meaning unknown.
  if (!(mass > 0) || !std::isfinite(mass)) {
    if (Weighted_) return Taken::NoMass;
    mass = 0;
  }
  Seen& seen = *LastSeen_;
  if (mass > 0) {
    if (seen.Least == 0) seen.Least = seen.Most = mass;
    seen.Least = std::min(seen.Least, mass);
    seen.Most = std::max(seen.Most, mass);
    seen.Source = from;
    if (Lightest_ == 0 || mass < Lightest_) Lightest_ = mass;
  }
  // With reference 4, mass 16 gives sqrt(16 / 4) = 2. With none it gives 4, and if 4 proves the
  // lightest mass, LateFactor's 1 / 2 brings that to the same 2.
  factor = !Weighted_ ? 1.0 : Reference_ > 0 ? std::sqrt(mass / Reference_) : std::sqrt(mass);
  TakenMass_ = mass;
  return Taken::Kept;
}

std::string Species::NoMassText(std::string_view type) {
  return type.empty() ? std::string("no mass for an atom without a type")
                      : "no mass for type " + VisibleText(type) + " (give it with --masses=" + VisibleText(type) + ":M)";
}

void Species::DropPending() {
  SeenTypes_ = KeptSeen_;
  Lightest_ = KeptLightest_;
  LastSeen_ = nullptr;  // pointed into the map replaced
}

// SeenTypes_ is only copied from, so LastSeen_ stays valid here.
void Species::KeepPending() {
  KeptSeen_ = SeenTypes_;
  KeptLightest_ = Lightest_;
}

double Species::LateFactor() const { return NeedsWholeInput() && Lightest_ > 0 ? 1.0 / std::sqrt(Lightest_) : 1.0; }

double Species::ReferenceMass() const { return !Weighted_ ? 0 : Reference_ > 0 ? Reference_ : Lightest_; }

std::vector<TypeMass> Species::MassesSeen() const {
  std::vector<TypeMass> masses;
  for (const auto& [type, seen] : SeenTypes_)
    if (seen.Atoms > 0 && Kept(type)) masses.push_back({type, seen.Least, seen.Most, seen.Atoms, seen.Source});
  return masses;
}

std::optional<Error> Species::CheckTypesTaken() const {
  if (Types_.empty()) return std::nullopt;
  std::string kept, present;
  for (const auto& [type, seen] : SeenTypes_) {
    if (seen.Atoms == 0) continue;
    // One atom of a kept type is enough, whether or not a mass was found for it.
    if (Kept(type)) return std::nullopt;
    present += (present.empty() ? "" : ", ") + (type.empty() ? std::string("none") : VisibleText(type));
  }
  for (const std::string& type : Types_) kept += (kept.empty() ? "" : ", ") + VisibleText(type);
  return Error{ExitNoVelocity, "no atom of type " + kept + " in the frames taken (their types: " +
                                   (present.empty() ? std::string("none") : present) + ")"};
}

std::vector<std::string> Species::ReportLines() const {
  std::vector<std::string> lines;
  if (!Types_.empty()) {
    std::string kept;
    for (const std::string& type : Types_) kept += (kept.empty() ? "" : ", ") + VisibleText(type);
    lines.push_back("--type: only the atoms of type " + kept);
  }
  std::string text;
  for (const TypeMass& m : MassesSeen()) {
    // Least is 0 when no mass was found for the type's atoms.
    if (m.Least == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string("type ") + (m.Type.empty() ? "(none)" : VisibleText(m.Type)) +
            " mass " + Number(m.Least) + (m.Most != m.Least ? " to " + Number(m.Most) : "") + " (" + m.Source + ")";
  }
  if (!text.empty()) lines.push_back("masses: " + text);
  if (Weighted_)
    lines.push_back("--mass-weighted: u = v sqrt(m / m0) with m0 = " + Number(ReferenceMass()) + " (" +
                    (Reference_ > 0 ? "--reference-mass" : "the lightest") + ")");
  return lines;
}

std::string Species::MassesWarning() const {
  double least = 0, most = 0;
  for (const TypeMass& m : MassesSeen()) {
    if (m.Least == 0) continue;
    least = least == 0 ? m.Least : std::min(least, m.Least);
    most = std::max(most, m.Most);
  }
  // A single type whose masses vary also warns; with no masses both bounds are 0 and nothing is
  // said.
  if (Weighted_ || !(most > least)) return "";
  return "warning: the atoms taken have several masses (" + Number(least) + " to " + Number(most) +
         "); velhist works per unit mass, so its verdict on them together will be wrong: give --mass-weighted, "
         "or --type=T for one species";
}

}  // namespace readers
