/*
 * Sums velocities as integers while a frame is read, then centres them by species and adds them up
 * over the kept frames for a test of equal temperatures. Atoms go into Current; CloseMomentsFrame
 * moves it to Closed and either keeps it at once or leaves it in Pending until CommitMoments. The
 * report and the JSON both start from KeptCentred. This state is file-level and unlocked, so the
 * frame calls belong to one thread, while SumVelocities touches only its arguments and can run in
 * parallel tasks.
 */
#include "velconv/moments.h"

#include <immintrin.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "runtime/visible.h"

namespace {

// 2^32 quanta a unit; beyond 2^20 units the square of a component (2^104)
// leaves the 128-bit sums room for 2^23 atoms at that speed.
constexpr double QuantaPerUnit = 4294967296.0;
// Below this limit a component is at most 2^52 quanta, so the conversion to a 64-bit integer
// cannot overflow either.
constexpr double LargestComponent = 1048576.0;
// This is 2^-64, which takes a sum of squared quanta back to squared input units. Being a power of
// two, it changes only the exponent and adds no rounding.
constexpr long double QuantumSquared = 1.0L / (4294967296.0L * 4294967296.0L);

// Runs in the sink's tasks: no stop here. cvtsd2si rounds as the program's
// mode does, to nearest (llrint is a call where this is one instruction).
inline long long Quanta(double v) { return _mm_cvtsd_si64(_mm_set_sd(v * QuantaPerUnit)); }  // v * 2^32 is exact

inline void AddComponent(double v, ComponentSums& sums, bool& beyond) {
  // Written as a negated "less than" so that NaN, for which every comparison is false, is caught
  // along with infinities and 2^20 itself. The return must come before Quanta, whose conversion
  // has no meaningful result out of range.
  if (!(std::fabs(v) < LargestComponent)) {
    beyond = true;
    return;
  }
  const long long q = Quanta(v);
  sums.Linear += q;
  // The cast widens before the product: a component of 1.0 is 2^32 quanta, and its square, 2^64,
  // would already overflow 64 bits.
  sums.Square += static_cast<__int128>(q) * q;
}

// One component of count atoms, in registers rather than through sums.
void SumComponent(const double* v, std::size_t count, ComponentSums& sums, bool& beyond) {
  __int128 linear = 0, square = 0;
  bool out = false;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = v[i];
    const bool far = !(std::fabs(x) < LargestComponent);
    out |= far;
    // A component out of range adds 0 and sets the flag, the same result as AddComponent's early
    // return, but the loop runs on.
    const long long q = far ? 0 : Quanta(x);
    linear += q;
    square += static_cast<__int128>(q) * q;
  }
  sums.Linear += linear;
  sums.Square += square;
  beyond |= out;
}


FrameMoments Current, Closed, Pending;
bool HavePending = false;
// The kept frames' centred sums, a species by type and mass.
std::vector<SpeciesSums> Kept;
// One kept frame out of range withholds the result of the whole run, until ResetMoments:
// KeptCentred then returns nothing rather than sums that lack a frame.
bool KeptUnusable = false;
std::size_t LastSpecies = 0;  // the species the last atom went to: atoms come in runs of one type

// The reference points into a vector that grows with each new species, so it is good only until
// the next call.
GroupSums& SpeciesOf(FrameMoments& frame, std::string_view type, double mass) {
  return frame.SumsOf(type, mass, LastSpecies);
}

void Keep(const FrameMoments& frame) {
  // Has to precede the test of Usable, which is also false without atoms: a frame that gathered
  // nothing would otherwise spoil the run.
  if (frame.Species.empty()) return;
  if (!frame.Usable()) {
    KeptUnusable = true;
    return;
  }
  // Each frame is centred on its own mean before adding, so a drift between frames does not count
  // as heat. Velocities 1, 3 in one frame and 11, 13 in the next give 2 + 2 = 4 over 2 degrees of
  // freedom; pooled, they would give 104 over 3.
  const std::vector<SpeciesSums> centred = frame.Centred();
  for (const SpeciesSums& s : centred) {
    SpeciesSums* into = nullptr;
    for (SpeciesSums& k : Kept)
      if (k.Type == s.Type && k.Mass == s.Mass) into = &k;
    if (into == nullptr) {
      Kept.push_back({s.Type, s.Mass, 0, {}});
      into = &Kept.back();
    }
    into->Atoms += s.Atoms;
    // A frame with a z component can follow one without. The list then grows, and z has gathered
    // fewer degrees of freedom than x and y.
    if (into->Components.size() < s.Components.size()) into->Components.resize(s.Components.size());
    for (std::size_t c = 0; c < s.Components.size(); ++c) {
      into->Components[c].Sum += s.Components[c].Sum;
      into->Components[c].Dof += s.Components[c].Dof;
    }
  }
}

}  // namespace

void AddSums(GroupSums& into, const GroupSums& from) {
  into.Atoms += from.Atoms;
  for (int c = 0; c < 3; ++c) {
    into.Component[c].Linear += from.Component[c].Linear;
    into.Component[c].Square += from.Component[c].Square;
  }
  into.Beyond |= from.Beyond;
  into.ThirdComponent |= from.ThirdComponent;
}

GroupSums& FrameMoments::SumsOf(std::string_view type, double mass, std::size_t& last) {
  if (last < Species.size() && Species[last].Type == type && Species[last].Mass == mass) return Species[last].Sums;
  // When nothing matches, the scan leaves last at the old size, which is the index of the element
  // pushed next, so the following atom of that species is found at once.
  for (last = 0; last < Species.size(); ++last)
    if (Species[last].Type == type && Species[last].Mass == mass) return Species[last].Sums;
  Species.push_back({std::string(type), mass, GroupSums()});
  return Species.back().Sums;
}

bool FrameMoments::Usable() const {
  bool atoms = false;
  for (const SpeciesMoments& s : Species) {
    if (s.Sums.Beyond) return false;
    atoms |= s.Sums.Atoms > 0;
  }
  return atoms;
}

int FrameMoments::Components() const {
  // One atom with a nonzero vz makes the whole frame three-dimensional, also for species whose own
  // vz are all 0.
  for (const SpeciesMoments& s : Species)
    if (s.Sums.ThirdComponent) return 3;
  return 2;
}

std::vector<SpeciesSums> FrameMoments::Centred() const {
  std::vector<SpeciesSums> result;
  const int components = Components();
  for (const SpeciesMoments& s : Species) {
    SpeciesSums sums{s.Type, s.Mass, s.Sums.Atoms, {}};
    const long double n = static_cast<long double>(s.Sums.Atoms);
    // Without a known mass the sum stays one of v^2 instead of m v^2.
    const long double weight = s.Mass > 0 ? s.Mass : 1.0L;
    for (int c = 0; c < components; ++c) {
      CentredSum centred;
      // A single atom has no spread about its own mean; its entry is still pushed, so that the
      // components keep their indices.
      if (s.Sums.Atoms > 1) {
        // sum (q - mean q)^2 = sum q^2 - (sum q)^2 / n, the product taken
        // exactly in 256 bits would be overkill: (sum q)^2 / n rounds once in
        // the 64-bit significand, far below the spread of any real gas.
        const long double linear = static_cast<long double>(s.Sums.Component[c].Linear);
        const long double square = static_cast<long double>(s.Sums.Component[c].Square);
        // In input units, velocities 1 and 3 at mass 2 have square 10 and linear 4: 2 * (10 - 4 *
        // (4 / 2)) = 4, with one degree of freedom left after the mean.
        centred.Sum = weight * (square - linear * (linear / n)) * QuantumSquared;
        centred.Dof = n - 1;
      }
      sums.Components.push_back(centred);
    }
    result.push_back(std::move(sums));
  }
  return result;
}

void AddVelocity(GroupSums& sums, double vx, double vy, double vz) {
  ++sums.Atoms;
  AddComponent(vx, sums.Component[0], sums.Beyond);
  AddComponent(vy, sums.Component[1], sums.Beyond);
  AddComponent(vz, sums.Component[2], sums.Beyond);
  sums.ThirdComponent |= vz != 0;
}

void SumVelocities(const double* vx, const double* vy, const double* vz, std::size_t count, GroupSums& sums) {
  // Overwrites sums instead of adding to them; AddSums does the joining afterwards.
  sums = GroupSums();
  sums.Atoms = count;
  SumComponent(vx, count, sums.Component[0], sums.Beyond);
  SumComponent(vy, count, sums.Component[1], sums.Beyond);
  if (vz != nullptr) {
    SumComponent(vz, count, sums.Component[2], sums.Beyond);
    for (std::size_t i = 0; i < count && !sums.ThirdComponent; ++i) sums.ThirdComponent = vz[i] != 0;
  }
}

void ResetMoments() {
  Current = Closed = Pending = FrameMoments();
  HavePending = false;
  Kept.clear();
  KeptUnusable = false;
  LastSpecies = 0;
}

void AddAtomMoments(std::string_view type, double mass, double vx, double vy, double vz) {
  AddVelocity(SpeciesOf(Current, type, mass), vx, vy, vz);
}

// The empty type and mass 0 are the key that AddAtomMoments uses for such atoms too, so both paths
// fill one species.
void AddUntypedMoments(const GroupSums& sums) { AddSums(SpeciesOf(Current, "", 0), sums); }

void CloseMomentsFrame(bool pending) {
  Closed = std::move(Current);
  // A moved-from vector has no guaranteed content, so Current is made empty explicitly, and
  // LastSpecies goes back to 0 with it.
  Current = FrameMoments();
  LastSpecies = 0;
  if (Closed.Species.empty()) return;  // a frame not wanted
  if (pending) {
    // Copied, not moved, because ClosedFrameMoments still has to return this frame.
    Pending = Closed;
    HavePending = true;
  } else {
    Keep(Closed);
  }
}

// EndInput calls this for each input, whatever the frame choice. Clearing Pending keeps one
// input's last frame from being added again at the end of the next.
void CommitMoments() {
  if (HavePending) Keep(Pending);
  Pending = FrameMoments();
  HavePending = false;
}

const FrameMoments& ClosedFrameMoments() { return Closed; }

std::vector<SpeciesSums> KeptCentred() { return KeptUnusable ? std::vector<SpeciesSums>() : Kept; }

Equipartition KeptEquipartition(double referenceMass) { return JudgeEquipartition(KeptCentred(), referenceMass); }

void ReportEquipartition(std::FILE* report, double referenceMass) {
  const std::vector<SpeciesSums> kept = KeptCentred();
  const Equipartition e = JudgeEquipartition(kept, referenceMass);
  if (!e.Components && !e.Species) return;
  static const char* const Names[] = {"x", "y", "z"};
  std::string line = "velconv: equipartition: kT/m0 by component:";
  for (std::size_t c = 0; c < e.ComponentTemperature.size(); ++c) {
    char text[64];
    std::snprintf(text, sizeof text, "%s v%s %.6g", c == 0 ? "" : ",", Names[c], e.ComponentTemperature[c]);
    line += text;
  }
  if (e.Components) {
    char text[96];
    std::snprintf(text, sizeof text, "; equal within chance: p = %.3g", e.Components->P);
    line += text;
  }
  std::fprintf(report, "%s\n", line.c_str());
  // The species that take part (a mass known, or none known at all).
  std::size_t taking = 0;
  // A species left out of the test has a temperature that is not finite. At least two must remain
  // for the line by type to compare anything.
  for (const double t : e.SpeciesTemperature) taking += std::isfinite(t);
  if (taking > 1) {
    line = "velconv: equipartition: kT/m0 by type:";
    bool first = true;
    for (std::size_t s = 0; s < kept.size(); ++s) {
      // Since species can be skipped, the comma depends on first and not on s being 0.
      if (!std::isfinite(e.SpeciesTemperature[s])) continue;
      char text[96];
      // Cutting the name to 40 characters keeps the whole piece within text, so snprintf does not
      // cut off the temperature.
      const std::string type = kept[s].Type.empty() ? "(none)" : VisibleText(kept[s].Type).substr(0, 40);
      std::snprintf(text, sizeof text, "%s %s %.6g", first ? "" : ",", type.c_str(), e.SpeciesTemperature[s]);
      line += text;
      first = false;
    }
    if (e.Species) {
      char text[96];
      std::snprintf(text, sizeof text, "; equal within chance: p = %.3g", e.Species->P);
      line += text;
    }
    std::fprintf(report, "%s\n", line.c_str());
  }
  if (e.P && *e.P < EquipartitionLevel) {
    // Flushed first, so that the warning follows the report's lines where both streams go to the
    // same place.
    std::fflush(report);
    std::fprintf(stderr, "velconv: warning: the temperatures differ beyond chance (p = %.3g): not in equilibrium\n",
                 *e.P);
  }
}

nlohmann::ordered_json EquipartitionJson(double referenceMass) {
  const std::vector<SpeciesSums> kept = KeptCentred();
  const Equipartition e = JudgeEquipartition(kept, referenceMass);
  if (!e.Components && !e.Species) return nullptr;
  // JSON has no NaN or infinity, so a temperature that is not finite becomes null. Species left
  // out of the test are therefore still listed here, unlike in the report.
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); };
  auto test = [](const std::optional<EqualTemperatureTest>& t) {
    return t ? nlohmann::ordered_json(t->P) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  nlohmann::ordered_json components = nlohmann::ordered_json::array();
  for (const double t : e.ComponentTemperature) components.push_back(number(t));
  json["temperature_components"] = components;
  nlohmann::ordered_json species = nlohmann::ordered_json::array();
  for (std::size_t s = 0; s < kept.size(); ++s)
    species.push_back({{"type", kept[s].Type},
                       {"mass", kept[s].Mass > 0 ? nlohmann::ordered_json(kept[s].Mass) : nullptr},
                       {"atoms", kept[s].Atoms},
                       {"temperature", number(e.SpeciesTemperature[s])}});
  json["temperature_species"] = species;
  json["components_p"] = test(e.Components);
  json["species_p"] = test(e.Species);
  json["p"] = e.P ? nlohmann::ordered_json(*e.P) : nlohmann::ordered_json(nullptr);
  return json;
}
