#include "velconv/species.h"

#include "runtime/visible.h"
#include "velconv/sink.h"

namespace {

// The run's species: velconv reads one run a process.
readers::Species Run;

}  // namespace

bool ParseTypeList(std::string_view text) { return Run.ParseTypes(text); }
bool ParseMassList(std::string_view text) { return Run.ParseMasses(text); }
bool ParseReferenceMass(std::string_view text) { return Run.ParseReferenceMass(text); }
void SetMassWeighted() { Run.SetMassWeighted(); }
void KeepTypeAlso(std::string_view alias, std::string_view name) { Run.TypeAlias(alias, name); }
void ResetSpecies() { Run = readers::Species(); }

bool SpeciesAsked() { return Run.Asked(); }
bool MassWeighted() { return Run.MassWeighted(); }
bool SpeciesNeedsWholeInput() { return Run.NeedsWholeInput(); }

bool TakeAtom(std::string_view type, double mass, MassSource source, std::uint64_t place, double& factor) {
  switch (Run.Take(type, mass, source, factor)) {
    case readers::Species::Taken::Dropped: return false;
    case readers::Species::Taken::Kept: return true;
    case readers::Species::Taken::NoMass: break;
  }
  Fail(ExitUsage, PlaceText(place) + readers::Species::NoMassText(type));
}

double TakenMass() { return Run.TakenMass(); }
void DropPendingSpecies() { Run.DropPending(); }
void KeepPendingSpecies() { Run.KeepPending(); }
double LateSpeciesFactor() { return Run.LateFactor(); }
double ReferenceMass() { return Run.ReferenceMass(); }
const std::vector<std::string>& KeptTypes() { return Run.KeptTypes(); }
std::vector<std::pair<std::string, double>> GivenMassList() { return Run.GivenMasses(); }
double GivenReferenceMass() { return Run.GivenReferenceMass(); }
std::vector<TypeMass> MassesSeen() { return Run.MassesSeen(); }

void CheckTypesTaken() {
  if (const auto error = Run.CheckTypesTaken()) Fail(error->Code, error->Message);
}

void ReportSpecies(std::FILE* report) {
  for (const std::string& line : Run.ReportLines()) std::fprintf(report, "velconv: %s\n", line.c_str());
  const std::string warning = Run.MassesWarning();
  if (!warning.empty()) {
    std::fflush(report);
    std::fprintf(stderr, "velconv: %s\n", warning.c_str());
  }
}
