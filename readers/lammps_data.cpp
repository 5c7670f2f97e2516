// LAMMPS data files (write_data, read_data's input; ASE writes them as
// lammps-data): a title line, header lines "N atoms", "N atom types", the box,
// then sections, each a keyword line (a capitalised word, maybe with a
// "# style" comment) and its lines. The velocities are the Velocities
// section, "atom-ID vx vy vz ..." in the order of its lines: one frame. The
// Masses section and the type column of the Atoms section (the second column,
// the third for the styles whose molecule ID comes before the type, as
// read_data gives their column orders) are kept, and velconv says how many
// atoms of each type and mass the file holds. An Atoms section without a
// "# style" comment (ASE's and MDAnalysis's writers) is read by its column
// count, as those writers write it: 7 columns are full, 6 molecular where the
// third is a whole number (else charge). Each atom's type is kept as a small
// number in the order of the Atoms lines, the atom IDs only where they are
// not 1, 2, 3, ...: memory is a few bytes an atom, never a map node.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "runtime/visible.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "readers/lines.h"

using readers::current::Sink;

namespace {

std::string_view Strip(std::string_view line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  return readers::Trim(line);
}

std::size_t Words(std::string_view line, std::string_view* words, std::size_t most) {
  return SplitFields(line, 0, words, most);
}

using readers::ParseCount;

// The column of the type in the Atoms lines of a style: third for the
// styles whose molecule ID comes before it (read_data's table of column
// orders), fifth for template, whose lines LAMMPS writes and reads as
// "atom-ID molecule-ID template-index template-atom atom-type x y z" (the
// table gives another order, which read_data refuses), else second.
std::size_t TypeColumn(std::string_view style) {
  if (style == "template") return 4;
  for (const std::string_view molecular : {"angle", "bond", "bpm/sphere", "full", "line", "mesont", "molecular", "tri"})
    if (style == molecular) return 2;
  return 1;
}

/// The types of the Atoms lines, a few bytes an atom: the type of each line
/// as a number into the names, and the atom IDs only once they stop being
/// 1, 2, 3, ... in the order of the lines.
class AtomTypes {
 public:
  /// False when the type is one more than mostTypes allows.
  bool Add(std::uint64_t id, std::string_view type, std::uint64_t mostTypes) {
    auto [place, fresh] = Index_.try_emplace(std::string(type), static_cast<std::uint32_t>(Names_.size()));
    if (fresh) {
      if (Names_.size() >= mostTypes || Names_.size() >= UINT32_MAX) {
        Index_.erase(place);
        return false;
      }
      Names_.push_back(place->first);
    }
    if (Ids_.empty() && id != Types_.size() + 1) {
      Ids_.reserve(Types_.size() + 1);
      for (std::uint64_t i = 1; i <= Types_.size(); ++i) Ids_.push_back(i);
    }
    if (!Ids_.empty() || id != Types_.size() + 1) Ids_.push_back(id);
    Types_.push_back(place->second);
    return true;
  }
  /// Before the first look-up: the IDs in order. False (with the ID) when
  /// one is there twice.
  bool Seal(std::uint64_t& twice) {
    if (Ids_.empty()) return true;
    Sorted_.resize(Ids_.size());
    for (std::size_t i = 0; i < Ids_.size(); ++i) Sorted_[i] = {Ids_[i], Types_[i]};
    std::vector<std::uint64_t>().swap(Ids_);
    std::vector<std::uint32_t>().swap(Types_);
    std::sort(Sorted_.begin(), Sorted_.end());
    for (std::size_t i = 1; i < Sorted_.size(); ++i)
      if (Sorted_[i].first == Sorted_[i - 1].first) {
        twice = Sorted_[i].first;
        return false;
      }
    return true;
  }
  /// The type of atom id; null for an atom the Atoms section does not hold.
  const std::string* Of(std::uint64_t id) const {
    if (Sorted_.empty()) return id >= 1 && id <= Types_.size() ? &Names_[Types_[id - 1]] : nullptr;
    const auto found = std::lower_bound(Sorted_.begin(), Sorted_.end(), std::make_pair(id, std::uint32_t{0}));
    return found != Sorted_.end() && found->first == id ? &Names_[found->second] : nullptr;
  }

 private:
  std::unordered_map<std::string, std::uint32_t> Index_;
  std::vector<std::string> Names_;
  std::vector<std::uint32_t> Types_;
  std::vector<std::uint64_t> Ids_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> Sorted_;
};

[[noreturn]] void FailAt(int code, std::uint64_t line, const std::string& reason) {
  Stop(code, readers::current::PlaceText(line) + reason);
}

bool StartsSection(std::string_view text) {
  return !text.empty() && ((text.front() >= 'A' && text.front() <= 'Z') || (text.front() >= 'a' && text.front() <= 'z'));
}

std::string Shown(std::string_view text) {
  // Appended piece by piece: g++ 12 warns falsely about "literal" + string.
  std::string shown(1, '"');
  shown.append(VisibleText(text.substr(0, 40)));
  shown.push_back('"');
  return shown;
}

}  // namespace

bool LooksLikeLammpsData(std::string_view head) {
  // After the title line, header lines up to the first section; one of them
  // "N atoms".
  readers::LineCursor lines(head);
  std::string_view line;
  bool whole = false;
  if (!lines.Next(line, whole) || !whole) return false;  // the title
  while (lines.Next(line, whole) && whole) {
    const std::string_view text = Strip(line);
    if (text.empty()) continue;
    std::string_view words[3];
    const std::size_t count = Words(text, words, 3);
    std::uint64_t n = 0;
    if (count == 2 && ParseCount(words[0], n) && words[1] == "atoms") return true;
    if (StartsSection(text)) return false;
  }
  return false;
}

void ReadLammpsData() {
  std::string_view line;
  if (!NextLine(line)) {
    if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
    Stop(ExitMalformed, InputName() + ": empty, not a LAMMPS data file");
  }
  // write_data's title: "LAMMPS data file via write_data, version ...,
  // timestep = 200, units = lj" (units since 2022).
  std::string when, timestep;
  for (const char* key : {"timestep = ", "units = "}) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) continue;
    std::string_view value = line.substr(at + std::strlen(key));
    value = Strip(value.substr(0, value.find(',')));
    if (key[0] == 't') timestep = VisibleText(value);
    when += (when.empty() ? "" : ", ") + std::string(key).substr(0, std::strlen(key) - 3) + " " + VisibleText(value);
  }
  std::uint64_t atoms = 0, atomTypes = UINT64_MAX;
  bool haveAtoms = false, molecules = false;
  std::string section;
  std::string atomStyle;
  std::uint64_t sectionLine = 0;
  std::uint64_t velocityLines = 0, atomLines = 0;
  bool wanted = false, begun = false;
  std::map<std::string, double> masses;
  std::map<std::string, std::uint64_t> typeCounts;
  // The Velocities lines name their atoms by ID; write_data puts Atoms first.
  AtomTypes typeOfAtom;
  bool sealed = false;
  std::size_t typeColumn = 0;
  std::string_view words[16];
  while (NextLine(line)) {
    const std::string_view text = Strip(line);
    if (text.empty()) continue;
    if (StartsSection(text)) {
      if (!haveAtoms) FailAt(ExitMalformed, LineNumber(), "a section before the header line \"N atoms\"");
      if (section == "Velocities" && velocityLines != atoms)
        FailAt(ExitMalformed, sectionLine, "the Velocities section has " + std::to_string(velocityLines) + " of " +
                                               std::to_string(atoms) + " atoms");
      section = std::string(text);
      sectionLine = LineNumber();
      if (section == "Atoms") {
        const std::size_t hash = line.find('#');
        atomStyle = hash == std::string_view::npos ? "" : std::string(Strip(line.substr(hash + 1)));
      }
      if (section == "Velocities") {
        std::uint64_t twice = 0;
        if (!sealed && !typeOfAtom.Seal(twice))
          FailAt(ExitMalformed, LineNumber(), "the atom ID " + std::to_string(twice) + " is twice in the Atoms section");
        sealed = true;
        if (begun) FailAt(ExitMalformed, LineNumber(), "a second Velocities section");
        begun = true;
        wanted = Sink().BeginFrame();
        if (!timestep.empty()) Sink().FrameTimestep(timestep);
      }
      continue;
    }
    if (section.empty()) {
      // A header line: only the atom count matters here.
      const std::size_t count = Words(text, words, 8);
      std::uint64_t n = 0;
      if (count == 2 && words[1] == "atoms") {
        if (!ParseCount(words[0], n)) FailAt(ExitMalformed, LineNumber(), "not a number of atoms: " + Shown(words[0]));
        atoms = n;
        haveAtoms = true;
      }
      if (count == 3 && words[1] == "atom" && words[2] == "types") {
        if (!ParseCount(words[0], n)) FailAt(ExitMalformed, LineNumber(), "not a number of atom types: " + Shown(words[0]));
        atomTypes = n;
      }
      if (count == 2 && (words[1] == "bonds" || words[1] == "angles") && ParseCount(words[0], n) && n > 0) molecules = true;
      continue;
    }
    if (section == "Velocities") {
      const std::size_t count = Words(text, words, 8);
      if (count < 4) FailAt(ExitMalformed, LineNumber(), "a short line: " + std::to_string(count) + " of 4 columns (atom-ID vx vy vz)");
      if (++velocityLines > atoms) FailAt(ExitMalformed, LineNumber(), "more velocity lines than the " + std::to_string(atoms) + " atoms");
      double v[3];
      static const char* const Names[3] = {"vx", "vy", "vz"};
      for (int c = 0; c < 3; ++c)
        if (!ParseReal(words[c + 1], v[c])) FailAt(ExitMalformed, LineNumber(), std::string(Names[c]) + " is not a number: " + Shown(words[c + 1]));
      if (wanted) {
        std::uint64_t id = 0;
        if (!ParseCount(words[0], id)) FailAt(ExitMalformed, LineNumber(), "not an atom ID: " + Shown(words[0]));
        const std::string* type = typeOfAtom.Of(id);
        const std::string_view name = type == nullptr ? std::string_view() : std::string_view(*type);
        const auto mass = masses.find(std::string(name));
        if (mass == masses.end())
          Sink().PutAtom(v[0], v[1], v[2], true, LineNumber(), name, 0, MassSource::None, 0);
        else
          Sink().PutAtom(v[0], v[1], v[2], true, LineNumber(), name, mass->second, MassSource::File, 0);
      }
      if ((velocityLines & 0xffff) == 0) Sink().TickProgress();
    } else if (section == "Masses") {
      const std::size_t count = Words(text, words, 8);
      double mass = 0;
      if (count < 2 || !ParseReal(words[1], mass)) FailAt(ExitMalformed, LineNumber(), "not a line \"type mass\": " + Shown(text));
      masses[std::string(words[0])] = mass;
    } else if (section == "Atoms") {
      const std::size_t count = Words(text, words, 16);
      if (atomLines == 0) {
        // The style the comment names, else the one the columns tell.
        if (!atomStyle.empty()) {
          typeColumn = TypeColumn(atomStyle);
        } else {
          // Image flags (3 whole numbers) may follow the columns of the style.
          const std::size_t columns = count >= 8 ? count - 3 : count;
          std::uint64_t whole = 0;
          const bool third = count > 2 && ParseCount(words[2], whole);
          const char* guess = columns == 7 ? "full" : columns == 6 && (third || molecules) ? "molecular" : nullptr;
          typeColumn = guess != nullptr ? 2 : 1;
          if (guess != nullptr)
            Sink().Warn(readers::current::Printed(
                "%s:%llu: the Atoms section names no atom style; its %zu columns are read as "
                "atom_style %s (the type third)",
                InputName().c_str(), static_cast<unsigned long long>(LineNumber()), count, guess));
        }
      }
      if (count <= typeColumn) FailAt(ExitMalformed, LineNumber(), "an atom line without its type: " + Shown(text));
      std::uint64_t id = 0;
      if (!ParseCount(words[0], id)) FailAt(ExitMalformed, LineNumber(), "not an atom ID: " + Shown(words[0]));
      if (++atomLines > atoms) FailAt(ExitMalformed, LineNumber(), "more atom lines than the " + std::to_string(atoms) + " atoms");
      // After the Velocities (read_data takes the sections in any order) the
      // types count for the report only: the velocities went without them.
      if (!sealed && !typeOfAtom.Add(id, words[typeColumn], atomTypes))
        FailAt(ExitMalformed, LineNumber(), "more types than the header's " + std::to_string(atomTypes) + " atom types: " +
                                                Shown(words[typeColumn]));
      ++typeCounts[std::string(words[typeColumn])];
      if (typeCounts.size() > atomTypes)
        FailAt(ExitMalformed, LineNumber(), "more types than the header's " + std::to_string(atomTypes) + " atom types: " +
                                                Shown(words[typeColumn]));
    }
  }
  if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
  if (!haveAtoms) Stop(ExitMalformed, InputName() + ": no header line \"N atoms\", not a LAMMPS data file");
  if (!begun)
    Stop(ExitNoVelocity, InputName() + ": a data file without a Velocities section (write_data writes one when the atoms have velocities)");
  if (section == "Velocities" && velocityLines != atoms)
    FailAt(ExitMalformed, sectionLine, "the Velocities section has " + std::to_string(velocityLines) + " of " +
                                           std::to_string(atoms) + " atoms");
  if (!typeCounts.empty() || !when.empty()) {
    std::string text = when;
    if (!text.empty() && !typeCounts.empty()) text += "; ";
    bool firstType = true;
    for (const auto& [type, count] : typeCounts) {
      text += firstType ? "" : ", ";
      firstType = false;
      text += "type " + VisibleText(type);
      const auto mass = masses.find(type);
      if (mass != masses.end()) {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", mass->second);
        text += std::string(" (mass ") + number + ")";
      }
      text += ": " + std::to_string(count) + (count == 1 ? " atom" : " atoms");
    }
    Sink().Report(InputName() + ": " + text);
  }
}
