#include "velconv/species.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "runtime/visible.h"
#include "velconv/lines.h"
#include "velconv/sink.h"

namespace {

std::vector<std::string> Types;                // --type
std::vector<std::string> AlsoKept;             // names of typeids in Types (KeepTypeAlso)
std::map<std::string, double, std::less<>> GivenMasses;  // --masses
bool Weighted = false;
double Reference = 0;  // --reference-mass; 0: the lightest taken

struct Seen {
  double Least = 0, Most = 0;
  std::uint64_t Atoms = 0;
  const char* Source = "";
};
std::map<std::string, Seen, std::less<>> SeenTypes;
double Lightest = 0;  // of the atoms taken, 0 before the first with a mass
// The same as they stood before the pending frame (--frame=last).
std::map<std::string, Seen, std::less<>> KeptSeen;
double KeptLightest = 0;

// The last type looked up: atoms come in runs of one type, and the maps are
// the costly part of an atom.
std::string LastType;
bool LastKept = false;
Seen* LastSeen = nullptr;
double LastGiven = 0, LastElement = 0;
double Taken = 0;  // the mass of the atom TakeAtom took last  // its --masses mass and standard atomic weight, 0 for none

// IUPAC standard atomic weights (the Commission's table of 2013, with the
// revisions of 2015 and 2017 to the single values), for the elements that
// have one; an interval's conventional value where the table gives an interval.
constexpr struct {
  std::string_view Symbol;
  double Weight;
} Elements[] = {
    {"H", 1.008},         {"He", 4.002602},     {"Li", 6.94},         {"Be", 9.0121831},   {"B", 10.81},
    {"C", 12.011},        {"N", 14.007},        {"O", 15.999},        {"F", 18.998403163}, {"Ne", 20.1797},
    {"Na", 22.98976928},  {"Mg", 24.305},       {"Al", 26.9815385},   {"Si", 28.085},      {"P", 30.973761998},
    {"S", 32.06},         {"Cl", 35.45},        {"Ar", 39.948},       {"K", 39.0983},      {"Ca", 40.078},
    {"Sc", 44.955908},    {"Ti", 47.867},       {"V", 50.9415},       {"Cr", 51.9961},     {"Mn", 54.938044},
    {"Fe", 55.845},       {"Co", 58.933194},    {"Ni", 58.6934},      {"Cu", 63.546},      {"Zn", 65.38},
    {"Ga", 69.723},       {"Ge", 72.630},       {"As", 74.921595},    {"Se", 78.971},      {"Br", 79.904},
    {"Kr", 83.798},       {"Rb", 85.4678},      {"Sr", 87.62},        {"Y", 88.90584},     {"Zr", 91.224},
    {"Nb", 92.90637},     {"Mo", 95.95},        {"Ru", 101.07},       {"Rh", 102.90550},   {"Pd", 106.42},
    {"Ag", 107.8682},     {"Cd", 112.414},      {"In", 114.818},      {"Sn", 118.710},     {"Sb", 121.760},
    {"Te", 127.60},       {"I", 126.90447},     {"Xe", 131.293},      {"Cs", 132.90545196}, {"Ba", 137.327},
    {"La", 138.90547},    {"Ce", 140.116},      {"Pr", 140.90766},    {"Nd", 144.242},     {"Sm", 150.36},
    {"Eu", 151.964},      {"Gd", 157.25},       {"Tb", 158.92535},    {"Dy", 162.500},     {"Ho", 164.93033},
    {"Er", 167.259},      {"Tm", 168.93422},    {"Yb", 173.054},      {"Lu", 174.9668},    {"Hf", 178.49},
    {"Ta", 180.94788},    {"W", 183.84},        {"Re", 186.207},      {"Os", 190.23},      {"Ir", 192.217},
    {"Pt", 195.084},      {"Au", 196.966569},   {"Hg", 200.592},      {"Tl", 204.38},      {"Pb", 207.2},
    {"Bi", 208.98040},    {"Th", 232.0377},     {"Pa", 231.03588},    {"U", 238.02891},
};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

bool ParseMass(std::string_view text, double& mass) {
  return ParseReal(text, mass) && std::isfinite(mass) && mass > 0;
}

bool Kept(std::string_view type) {
  return Types.empty() || std::find(Types.begin(), Types.end(), type) != Types.end() ||
         std::find(AlsoKept.begin(), AlsoKept.end(), type) != AlsoKept.end();
}

}  // namespace

bool ParseTypeList(std::string_view text) {
  Types.clear();
  while (true) {
    const std::size_t comma = std::min(text.find(','), text.size());
    if (comma == 0) return false;
    Types.emplace_back(text.substr(0, comma));
    if (comma == text.size()) return true;
    text.remove_prefix(comma + 1);
  }
}

void KeepTypeAlso(std::string_view alias, std::string_view name) {
  if (Types.empty() || std::find(Types.begin(), Types.end(), alias) == Types.end() || Kept(name)) return;
  AlsoKept.emplace_back(name);
  LastSeen = nullptr;  // the kept types changed
}

bool ParseMassList(std::string_view text) {
  GivenMasses.clear();
  while (true) {
    const std::size_t comma = std::min(text.find(','), text.size());
    const std::string_view pair = text.substr(0, comma);
    const std::size_t colon = pair.rfind(':');
    double mass = 0;
    if (colon == 0 || colon == std::string_view::npos || !ParseMass(pair.substr(colon + 1), mass)) return false;
    GivenMasses[std::string(pair.substr(0, colon))] = mass;
    if (comma == text.size()) return true;
    text.remove_prefix(comma + 1);
  }
}

bool ParseReferenceMass(std::string_view text) { return ParseMass(text, Reference); }
void SetMassWeighted() { Weighted = true; }

void ResetSpecies() {
  Types.clear();
  AlsoKept.clear();
  GivenMasses.clear();
  Weighted = false;
  Reference = 0;
  SeenTypes.clear();
  Lightest = 0;
  KeptSeen.clear();
  KeptLightest = 0;
  LastType.clear();
  LastKept = false;
  LastSeen = nullptr;
}

bool SpeciesAsked() { return Weighted || !Types.empty(); }
bool MassWeighted() { return Weighted; }
bool SpeciesNeedsWholeInput() { return Weighted && Reference == 0; }

bool StandardAtomicWeight(std::string_view symbol, double& weight) {
  for (const auto& element : Elements)
    if (element.Symbol == symbol) {
      weight = element.Weight;
      return true;
    }
  return false;
}

bool TakeAtom(std::string_view type, double mass, MassSource source, std::uint64_t place, double& factor) {
  if (LastSeen == nullptr || type != LastType) {
    LastType = std::string(type);
    LastKept = Kept(type);
    auto found = SeenTypes.find(type);
    if (found == SeenTypes.end()) found = SeenTypes.emplace(std::string(type), Seen()).first;
    LastSeen = &found->second;
    const auto given = GivenMasses.find(type);
    LastGiven = given == GivenMasses.end() ? 0 : given->second;
    LastElement = 0;
    if (!type.empty()) StandardAtomicWeight(type, LastElement);
  }
  ++LastSeen->Atoms;
  if (!LastKept) return false;
  const char* from = source == MassSource::File ? "the file" : "the element table";
  if (LastGiven > 0) {
    mass = LastGiven;
    from = "--masses";
  } else if (source == MassSource::None) {
    mass = 0;
  }
  if (mass == 0 && LastElement > 0) {
    mass = LastElement;
    from = "the element table";
  }
  if (!(mass > 0) || !std::isfinite(mass)) {
    if (Weighted)
      Fail(ExitUsage, PlaceText(place) + (type.empty() ? std::string("no mass for an atom without a type")
                                                        : "no mass for type " + VisibleText(type) +
                                                              " (give it with --masses=" + VisibleText(type) + ":M)"));
    mass = 0;
  }
  Seen& seen = *LastSeen;
  if (mass > 0) {
    if (seen.Least == 0) seen.Least = seen.Most = mass;
    seen.Least = std::min(seen.Least, mass);
    seen.Most = std::max(seen.Most, mass);
    seen.Source = from;
    if (Lightest == 0 || mass < Lightest) Lightest = mass;
  }
  factor = !Weighted ? 1.0 : Reference > 0 ? std::sqrt(mass / Reference) : std::sqrt(mass);
  Taken = mass;
  return true;
}

double TakenMass() { return Taken; }

void DropPendingSpecies() {
  SeenTypes = KeptSeen;
  Lightest = KeptLightest;
  LastSeen = nullptr;  // pointed into the map replaced
}

void KeepPendingSpecies() {
  KeptSeen = SeenTypes;
  KeptLightest = Lightest;
}

double LateSpeciesFactor() { return SpeciesNeedsWholeInput() && Lightest > 0 ? 1.0 / std::sqrt(Lightest) : 1.0; }

double ReferenceMass() { return !Weighted ? 0 : Reference > 0 ? Reference : Lightest; }

const std::vector<std::string>& KeptTypes() { return Types; }

std::vector<TypeMass> MassesSeen() {
  std::vector<TypeMass> masses;
  for (const auto& [type, seen] : SeenTypes)
    if (seen.Atoms > 0 && Kept(type)) masses.push_back({type, seen.Least, seen.Most, seen.Atoms, seen.Source});
  return masses;
}

void CheckTypesTaken() {
  if (Types.empty()) return;
  std::string kept, present;
  for (const auto& [type, seen] : SeenTypes) {
    if (seen.Atoms == 0) continue;
    if (Kept(type)) return;
    present += (present.empty() ? "" : ", ") + (type.empty() ? std::string("none") : VisibleText(type));
  }
  for (const std::string& type : Types) kept += (kept.empty() ? "" : ", ") + VisibleText(type);
  Fail(ExitNoVelocity, "no atom of type " + kept + " in the frames taken (their types: " +
                           (present.empty() ? std::string("none") : present) + ")");
}

void ReportSpecies(std::FILE* report) {
  const std::vector<TypeMass> masses = MassesSeen();
  if (!Types.empty()) {
    std::string kept;
    for (const std::string& type : Types) kept += (kept.empty() ? "" : ", ") + VisibleText(type);
    std::fprintf(report, "velconv: --type: only the atoms of type %s\n", kept.c_str());
  }
  std::string text;
  double least = 0, most = 0;
  for (const TypeMass& m : masses) {
    if (m.Least == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string("type ") + (m.Type.empty() ? "(none)" : VisibleText(m.Type)) +
            " mass " + Number(m.Least) + (m.Most != m.Least ? " to " + Number(m.Most) : "") + " (" + m.Source + ")";
    least = least == 0 ? m.Least : std::min(least, m.Least);
    most = std::max(most, m.Most);
  }
  if (!text.empty()) std::fprintf(report, "velconv: masses: %s\n", text.c_str());
  if (Weighted)
    std::fprintf(report, "velconv: --mass-weighted: u = v sqrt(m / m0) with m0 = %s (%s)\n",
                 Number(ReferenceMass()).c_str(), Reference > 0 ? "--reference-mass" : "the lightest");
  if (!Weighted && most > least) {
    std::fflush(report);
    std::fprintf(stderr,
                 "velconv: warning: the atoms taken have several masses (%s to %s); velhist works per unit mass, "
                 "so its verdict on them together will be wrong: give --mass-weighted, or --type=T for one species\n",
                 Number(least).c_str(), Number(most).c_str());
  }
}
