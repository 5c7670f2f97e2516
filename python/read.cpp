// The readers' consumer for the Python package: each frame's velocities, as
// the file gives them, into a ReadFrame's buffers, with the species work
// velconv's sink does (the types kept, the masses given over the file's and
// the element table's, the mass weighting), and the frame handed on once the
// next one begins or the input ends.
//
// Each frame's moments are velconv's sink's (moments.h): of the velocities as
// read, before the weighting. velconv asks its readers for types and masses
// only with --type or --mass-weighted; this reading always asks, for the
// frames' types and masses. So an atom goes to its species (type and mass)
// where velconv's would: with those options, or where its reader hands the
// atom's type whether asked or not (a mass in the file; a GSD, data or XYZ
// file); else every atom goes to the one species of no type and no mass.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "python/read.h"
#include "python/arithmetic.h"
#include "readers/elements.h"
#include "readers/reader.h"
#include "runtime/visible.h"

namespace {

// The taker has gone: thrown through the reader to end its reading, which
// is then no failure.
constexpr int TakerGone = -1;

class FramesSink final : public readers::FrameSink {
 public:
  FramesSink(const ReadRequest& request, const ProducerThread<ReadFrame>::Put& put, const std::function<bool()>& began)
      : Request(request), Put(put), Began(began) {
    for (const auto& [type, mass] : request.Masses) Given[type] = mass;
  }

  void BeginInput(const readers::InputInfo& input) override {
    if (!Began()) throw readers::Error{TakerGone, ""};
    Shown = input.Shown;
    Records = input.PlacesAreRecords;
    AlwaysTyped = input.Format == "gsd" || input.Format == "lammps-data" || input.Format == "xyz";
  }
  void EndInput() override {
    Hand();
    if (!Request.Types.empty() && !AnyKept) {
      std::string kept, present;
      for (const std::string& type : Request.Types) kept += (kept.empty() ? "" : ", ") + VisibleText(type);
      // In velconv's order: by the types' text.
      std::sort(Present.begin(), Present.end());
      for (const std::string& type : Present) present += (present.empty() ? "" : ", ") + (type.empty() ? "none" : VisibleText(type));
      throw readers::Error{readers::ExitNoVelocity, "no atom of type " + kept + " in the frames taken (their types: " +
                                                        (present.empty() ? std::string("none") : present) + ")"};
    }
  }
  void FrameTime(std::string_view text) override {
    // The text as a dump writes it, read as the shortest-round-trip double it is.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    PendingTime.reset();
    if (end != copy.c_str() && *end == '\0' && std::isfinite(value)) PendingTime = value;
  }
  bool BeginFrame() override {
    Hand();
    Open = true;
    Current = ReadFrame();
    Current.Number = ++Frames;
    Current.Time = PendingTime;
    PendingTime.reset();
    Current.Units = FileUnits;
    LastMoments = 0;
    // Frames of a run have the atoms of the one before, most often.
    Current.Velocities.reserve(PreviousValues);
    Current.TypeCodes.reserve(PreviousAtoms);
    if (PreviousHadMasses) Current.Masses.reserve(PreviousAtoms);
    Dimensions = 0;
    return true;
  }
  void FrameTimestep(std::string_view text) override {
    std::uint64_t value = 0;
    bool digits = !text.empty();
    for (char c : text) {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (Open && digits) Current.Timestep = value;
  }
  void Units(std::string_view style) override {
    FileUnits = std::string(style);
    if (Open) Current.Units = FileUnits;
  }
  void TypeAlias(std::string_view number, std::string_view name) override {
    Aliases[std::string(number)] = std::string(name);
    Last = nullptr;
  }

  void PutVelocity(double vx, double vy, double vz, bool hasZ, std::uint64_t, unsigned) override {
    AddVelocity(MomentsOf("", 0), vx, vy, vz);
    Row(vx, vy, vz, hasZ);
  }
  void PutAtom(double vx, double vy, double vz, bool hasZ, std::uint64_t place, std::string_view type, double mass,
               readers::MassSource source, unsigned) override {
    // Atoms come in long runs of one type: the last one's species is kept.
    if (Last == nullptr || type != LastType) {
      std::string_view name = type;
      if (!Aliases.empty())
        if (const auto alias = Aliases.find(std::string(type)); alias != Aliases.end()) name = alias->second;
      Last = &SpeciesOf(type, name);
      LastType.assign(type);
    }
    const Species& species = *Last;
    if (!species.Kept) return;
    AnyKept = true;
    // velconv's order: the masses given, the file's, the element table's.
    double m = source == readers::MassSource::None ? 0 : mass;
    if (species.Given > 0)
      m = species.Given;
    else if (m == 0 && species.Element > 0)
      m = species.Element;
    if (!(m > 0) || !std::isfinite(m)) {
      if (Request.MassWeighted)
        throw readers::Error{readers::ExitUsage,
                             PlaceOf(place) + (type.empty() ? std::string("no mass for an atom without a type")
                                                            : "no mass for type " + VisibleText(type) +
                                                                  " (give it with --masses=" + VisibleText(type) + ":M)")};
      m = 0;
    }
    if (SpeciesAsked || AlwaysTyped || source == readers::MassSource::File)
      AddVelocity(MomentsOf(type, m), vx, vy, vz);
    else
      AddVelocity(MomentsOf("", 0), vx, vy, vz);
    if (Request.MassWeighted) {
      const double factor = Request.ReferenceMass > 0 ? std::sqrt(m / Request.ReferenceMass) : std::sqrt(m);
      vx *= factor;
      vy *= factor;
      vz *= factor;
    }
    Row(vx, vy, vz, hasZ);
    // The masses are kept from the first atom that has one (the atoms
    // before it get 0): a file without masses costs no buffer of them.
    if (m > 0 || !Current.Masses.empty()) {
      Current.Masses.resize(Current.TypeCodes.size(), 0.0);
      Current.Masses.push_back(m);
    }
    Current.TypeCodes.push_back(species.Code);
    if (m > 0 && (Lightest == 0 || m < Lightest)) Lightest = m;
  }
  void PutVelocityRuns(const readers::VelocityRun* runs, std::size_t count) override {
    std::size_t total = 0;
    for (std::size_t r = 0; r < count; ++r) total += runs[r].Count;
    // As velconv: no velocity, no species.
    if (total > 0) {
      GroupSums& untyped = MomentsOf("", 0);
      for (std::size_t r = 0; r < count; ++r) {
        GroupSums sums;
        SumVelocities(runs[r].Vx, runs[r].Vy, runs[r].Vz, runs[r].Count, sums);
        AddSums(untyped, sums);
      }
    }
    // The runs of a layout with a z column carry it, every one of them.
    const bool hasZ = count > 0 && runs[0].Vz != nullptr;
    if (Dimensions == 0) Dimensions = hasZ ? 3 : 2;
    Current.Velocities.reserve(Current.Velocities.size() + static_cast<std::size_t>(Dimensions) * total);
    for (std::size_t r = 0; r < count; ++r)
      for (std::size_t i = 0; i < runs[r].Count; ++i)
        Row(runs[r].Vx[i], runs[r].Vy[i], runs[r].Vz != nullptr ? runs[r].Vz[i] : 0.0, runs[r].Vz != nullptr);
  }
  void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count, std::uint64_t) override {
    if (count > 0) {
      GroupSums sums;
      SumVelocities(vx, vy, vz, count, sums);
      AddSums(MomentsOf("", 0), sums);
    }
    const int d = vz != nullptr ? 3 : 2;
    if (Dimensions == 0) Dimensions = d;
    Current.Velocities.reserve(Current.Velocities.size() + static_cast<std::size_t>(Dimensions) * count);
    for (std::size_t i = 0; i < count; ++i) Row(vx[i], vy[i], vz != nullptr ? vz[i] : 0.0, vz != nullptr);
  }

  /// The last frame, at the end of the reading.
  void Finish() { Hand(); }

 private:
  struct Species {
    bool Kept = true;
    double Given = 0, Element = 0;
    std::uint32_t Code = 0;
  };

  const Species& SpeciesOf(std::string_view type, std::string_view name) {
    const auto found = Known.find(std::string(type));
    if (found != Known.end()) return found->second;
    Species species;
    const auto listed = [&](std::string_view t) {
      return std::find(Request.Types.begin(), Request.Types.end(), t) != Request.Types.end();
    };
    species.Kept = Request.Types.empty() || listed(type) || listed(name);
    if (const auto given = Given.find(std::string(type)); given != Given.end()) species.Given = given->second;
    if (!type.empty()) readers::StandardAtomicWeight(type, species.Element);
    species.Code = static_cast<std::uint32_t>(Names.size());
    Names.emplace_back(name);
    Present.emplace_back(type);
    return Known.emplace(std::string(type), species).first->second;
  }

  // velconv's order of the species: as first met in the frame.
  GroupSums& MomentsOf(std::string_view type, double mass) {
    return Current.Moments.SumsOf(type, mass, LastMoments);
  }

  void Row(double vx, double vy, double vz, bool hasZ) {
    // A frame is as wide as its first velocity says: a file has a z
    // component for every atom or for none.
    if (Dimensions == 0) Dimensions = hasZ ? 3 : 2;
    Current.Velocities.push_back(vx);
    Current.Velocities.push_back(vy);
    if (Dimensions == 3) Current.Velocities.push_back(vz);
  }

  std::string PlaceOf(std::uint64_t place) const {
    return Records ? Shown + ": record " + std::to_string(place) + ": " : Shown + ":" + std::to_string(place) + ": ";
  }

  void Hand() {
    if (!Open) return;
    Open = false;
    Current.Dimensions = Dimensions == 0 ? 2 : Dimensions;
    // A file that names no type (every atom's is "") gives no types.
    const bool named = std::any_of(Names.begin(), Names.end(), [](const std::string& n) { return !n.empty(); });
    if (named)
      Current.TypeNames = Names;
    else
      Current.TypeCodes.clear();
    if (!Current.Masses.empty()) Current.Masses.resize(Current.TypeCodes.size(), 0.0);
    PreviousHadMasses = !Current.Masses.empty();
    // Weighted without a reference mass: v sqrt(m) times 1 / sqrt(m0) with
    // the frame's lightest mass m0, velconv's two steps for that frame taken alone.
    if (Request.MassWeighted && Request.ReferenceMass == 0 && Lightest > 0) {
      const double late = 1.0 / std::sqrt(Lightest);
      for (double& v : Current.Velocities) v *= late;
    }
    Lightest = 0;
    PreviousValues = Current.Velocities.size();
    PreviousAtoms = Current.TypeCodes.size();
    if (!Put(std::move(Current))) throw readers::Error{TakerGone, ""};
  }

  const ReadRequest& Request;
  const ProducerThread<ReadFrame>::Put& Put;
  const std::function<bool()>& Began;
  std::map<std::string, double> Given;
  std::unordered_map<std::string, std::string> Aliases;
  std::unordered_map<std::string, Species> Known;  // its nodes stay put as it grows
  const Species* Last = nullptr;
  // velconv's sense of species asked: then every atom kept has its type.
  const bool SpeciesAsked = Request.MassWeighted || !Request.Types.empty();
  bool AlwaysTyped = false;  // the input's reader hands the types unasked
  std::size_t LastMoments = 0;
  std::string LastType;
  std::vector<std::string> Names, Present;
  bool AnyKept = false;
  std::string Shown, FileUnits;
  bool Records = false;
  std::optional<double> PendingTime;
  ReadFrame Current;
  bool Open = false;
  int Dimensions = 0;
  std::uint64_t Frames = 0;
  std::size_t PreviousValues = 0, PreviousAtoms = 0;
  double Lightest = 0;
  bool PreviousHadMasses = false;
};

}  // namespace

std::optional<ReadFailure> ReadFileFrames(const std::string& path, const ReadRequest& request,
                                          const ProducerThread<ReadFrame>::Put& put, const std::function<bool()>& began) {
  // The thread began with the host's floating-point state (a new thread
  // takes its creator's): the numbers are parsed and weighted under the
  // defaults, as velconv parses them.
  DefaultArithmetic defaults;
  readers::Options options;
  if (!request.Format.empty() && !readers::ParseFormat(request.Format, options.Format))
    return ReadFailure{"format must be lammps, xyz, csv, npy, npz, gro, trr, gsd or lammps-data, not " +
                           VisibleText(request.Format),
                       false};
  options.ColumnX = request.ColumnX;
  options.ColumnY = request.ColumnY;
  options.ArrayName = request.ArrayName;
  options.Types = request.Types;
  options.Masses = request.Masses;
  options.ReferenceMass = request.ReferenceMass;
  // Asked for the types and masses whenever the caller gives masses or
  // types or a weighting: the readers then read each atom's type and mass.
  options.MassWeighted = request.MassWeighted || !request.Masses.empty() || request.Species;
  options.Units = request.Units;
  FramesSink sink(request, put, began);
  std::optional<readers::Error> error = readers::Read(path, options, sink);
  if (!error) {
    try {
      sink.Finish();
    } catch (const readers::Error& stop) {
      error = stop;
    }
  }
  if (!error || error->Code == TakerGone) return std::nullopt;
  return ReadFailure{error->Message, error->Code == readers::ExitCannotRead};
}
