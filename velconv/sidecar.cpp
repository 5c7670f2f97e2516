#include "velconv/sidecar.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "runtime/filemark.h"
#include "runtime/outfile.h"
#include "runtime/visible.h"
#include "velconv/moments.h"
#include "velconv/sink.h"
#include "velconv/species.h"
#include "readers/stages.h"

namespace {

struct InputRecord {
  std::string Name, Format;
  std::vector<std::string> Timesteps;  // one a frame, empty where the format has none
  std::vector<std::string> Times;      // the same of the times
  std::uint64_t Frames = 0;
};

std::vector<InputRecord> Inputs;
std::string UnitStyle;
std::string PendingTime;
bool UnitsDiffer = false;

// The frames of an input that the choice took, counted from 1.
std::vector<std::uint64_t> FramesTaken(const InputRecord& input, std::string_view frames) {
  std::vector<std::uint64_t> taken;
  if (input.Frames == 0) return taken;
  if (frames == "last") {
    taken.push_back(input.Frames);
  } else if (frames == "first") {
    taken.push_back(1);
  } else if (frames == "all") {
    for (std::uint64_t f = 1; f <= input.Frames; ++f) taken.push_back(f);
  } else {
    taken.push_back(std::stoull(std::string(frames)));
  }
  return taken;
}

nlohmann::ordered_json Timestep(const std::string& text) {
  // A timestep is a whole number in LAMMPS; one that is not is kept as text.
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (!text.empty() && *end == '\0' && errno == 0 && text[0] != '-') return value;
  return text;
}

std::string SidecarText(double scale, const FileMark& mark, std::string_view frames, std::uint64_t records,
                        const char* version) {
  nlohmann::ordered_json json;
  json["scale"] = scale;
  // The velocity file this one describes: velhist takes the scale only for it.
  nlohmann::ordered_json file;
  file["bytes"] = mark.Bytes;
  file["fnv1a64_ends"] = MarkHashText(mark.Hash);
  json["file"] = file;
  const bool oneStyle = !UnitStyle.empty() && !UnitsDiffer;
  json["unit_system"] = oneStyle ? nlohmann::ordered_json(UnitStyle) : nlohmann::ordered_json(nullptr);
  const std::string unit = oneStyle ? LammpsVelocityUnit(UnitStyle) : std::string();
  json["velocity_unit"] = unit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unit);
  nlohmann::ordered_json source;
  source["program"] = std::string("velconv ") + version;
  source["frames"] = std::string(frames);
  source["records"] = records;
  source["inputs"] = nlohmann::ordered_json::array();
  for (const InputRecord& input : Inputs) {
    nlohmann::ordered_json entry;
    entry["name"] = input.Name;
    entry["format"] = input.Format;
    entry["frames"] = input.Frames;
    const std::vector<std::uint64_t> taken = FramesTaken(input, frames);
    entry["frames_taken"] = taken;
    if (!input.Timesteps.empty()) {
      nlohmann::ordered_json steps = nlohmann::ordered_json::array();
      for (std::uint64_t f : taken)
        if (f <= input.Timesteps.size()) steps.push_back(Timestep(input.Timesteps[f - 1]));
      entry["timesteps_taken"] = steps;
    }
    source["inputs"].push_back(entry);
  }
  // What velhist's numbers are of: which atoms, and per unit mass of what.
  // Under source, which velhist carries into its own JSON.
  nlohmann::ordered_json species;
  species["types"] = KeptTypes().empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(KeptTypes());
  species["mass_weighted"] = MassWeighted();
  species["reference_mass"] = MassWeighted() ? nlohmann::ordered_json(ReferenceMass()) : nlohmann::ordered_json(nullptr);
  species["masses"] = nlohmann::ordered_json::array();
  for (const TypeMass& mass : MassesSeen()) {
    if (mass.Least == 0) continue;
    nlohmann::ordered_json entry;
    entry["type"] = mass.Type;
    entry["mass"] = mass.Least;
    if (mass.Most != mass.Least) entry["mass_most"] = mass.Most;
    entry["from"] = mass.Source;
    species["masses"].push_back(entry);
  }
  source["species"] = species;
  source["equipartition"] = EquipartitionJson(ReferenceMass());
  json["source"] = source;
  // Names are bytes, not always UTF-8: what is not becomes U+FFFD.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}


}  // namespace

void ResetSidecarInputs() {
  Inputs.clear();
  UnitStyle.clear();
  PendingTime.clear();
  UnitsDiffer = false;
}

void SidecarInput(const std::string& name, std::string_view format) {
  Inputs.push_back({name, std::string(format), {}, {}, 0});
  PendingTime.clear();
}

void SidecarFrame() {
  if (Inputs.empty()) return;
  InputRecord& input = Inputs.back();
  ++input.Frames;
  if (!PendingTime.empty()) {
    input.Times.resize(input.Frames);
    input.Times.back() = PendingTime;
    PendingTime.clear();
  }
}

void SidecarTime(std::string_view text) { PendingTime = std::string(text); }

void SidecarTimestep(std::string_view text) {
  if (Inputs.empty()) return;
  InputRecord& input = Inputs.back();
  // One a frame: a frame's timestep is the one given after it began.
  input.Timesteps.resize(input.Frames);
  if (input.Frames > 0) input.Timesteps[input.Frames - 1] = std::string(text);
}

std::string SidecarCurrentTimestep() {
  if (Inputs.empty() || Inputs.back().Frames == 0 || Inputs.back().Timesteps.size() < Inputs.back().Frames) return "";
  return Inputs.back().Timesteps[Inputs.back().Frames - 1];
}

std::string SidecarCurrentTime() {
  if (Inputs.empty() || Inputs.back().Frames == 0 || Inputs.back().Times.size() < Inputs.back().Frames) return "";
  return Inputs.back().Times[Inputs.back().Frames - 1];
}

void SidecarUnits(std::string_view style) {
  if (!UnitStyle.empty() && UnitStyle != style) UnitsDiffer = true;
  if (UnitStyle.empty()) UnitStyle = std::string(style);
}

std::string SidecarUnitStyle() { return UnitsDiffer ? std::string() : UnitStyle; }

std::string LammpsVelocityUnit(std::string_view style) {
  // LAMMPS's units command: distance over time for each style; and GROMACS's
  // one system, which its readers name "gromacs".
  static constexpr struct {
    std::string_view Style, Unit;
  } Units[] = {{"lj", "sigma/tau"},
               {"real", "Angstrom/femtosecond"},
               {"metal", "Angstrom/picosecond"},
               {"si", "meter/second"},
               {"cgs", "centimeter/second"},
               {"electron", "Bohr/atomic time unit"},
               {"micro", "micrometer/microsecond"},
               {"nano", "nanometer/nanosecond"},
               {"gromacs", "nm/ps"}};
  for (const auto& row : Units)
    if (row.Style == style) return std::string(row.Unit);
  return {};
}

void ReportInputs(std::FILE* report, std::string_view frames) {
  for (const InputRecord& input : Inputs) {
    if (input.Format != "lammps" && input.Format != "xyz") continue;
    const std::vector<std::uint64_t> taken = FramesTaken(input, frames);
    if (taken.empty()) continue;
    // --frame=first or N stop reading there: how many follow is not known.
    const std::string of = frames == "last" || frames == "all" ? " of " + std::to_string(input.Frames) : "";
    std::string text = taken.size() == 1 ? "frame " + std::to_string(taken[0]) + of
                                         : "frames " + std::to_string(taken.front()) + " to " +
                                               std::to_string(taken.back()) + of;
    if (taken.back() <= input.Timesteps.size()) {
      const std::string& first = input.Timesteps[taken.front() - 1];
      const std::string& last = input.Timesteps[taken.back() - 1];
      text += taken.size() == 1 ? " (timestep " + first : " (timesteps " + first + " to " + last;
      if (taken.back() <= input.Times.size() && !input.Times[taken.front() - 1].empty())
        text += taken.size() == 1 ? ", time " + input.Times[taken.front() - 1]
                                  : ", times " + input.Times[taken.front() - 1] + " to " + input.Times[taken.back() - 1];
      text += ")";
    }
    std::fprintf(report, "velconv: %s: %s\n", VisibleText(input.Name).c_str(), text.c_str());
  }
  if (!UnitStyle.empty() && !UnitsDiffer) {
    const std::string unit = LammpsVelocityUnit(UnitStyle);
    std::fprintf(report, "velconv: units %s%s\n", UnitStyle.c_str(), unit.empty() ? "" : (", velocities in " + unit).c_str());
  }
  if (Inputs.size() > 1) {
    std::string names;
    for (const InputRecord& input : Inputs)
      names += (names.empty() ? "" : ", ") + (input.Name == "-" ? std::string("-") : VisibleText(input.Name));
    std::fprintf(report, "velconv: %zu inputs, their frames one after the other in the order given: %s\n",
                 Inputs.size(), names.c_str());
  }
}

void AttachSidecar(const std::string& path, const std::string& shown, std::string_view frames,
                   const char* version) {
  const std::string chosen(frames);
  SetOutputCompanion(path + ".json", shown + ".json",
                     [chosen, version](int fd, std::string& text, std::string& why) {
                       // Within the finish stage, which writes the pair.
                       StageTimer timer(Stage::Sidecar);
                       FileMark mark;
                       if (!MarkOfFile(fd, mark)) {
                         why = std::strerror(errno);
                         return false;
                       }
                       text = SidecarText(SinkScale(), mark, chosen, SinkRecords(), version);
                       return true;
                     });
}
