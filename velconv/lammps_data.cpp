// LAMMPS data files (write_data, read_data's input; ASE writes them as
// lammps-data): a title line, header lines "N atoms", "N atom types", the box,
// then sections, each a keyword line (a capitalised word, maybe with a
// "# style" comment) and its lines. The velocities are the Velocities
// section, "atom-ID vx vy vz ..." in the order of its lines: one frame. The
// Masses section and the type column of the Atoms section (the second column,
// the third for the styles with a molecule ID) are kept, and velconv says
// how many atoms of each type and mass the file holds.
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "runtime/visible.h"
#include "velconv/formats.h"
#include "velconv/input.h"
#include "velconv/lines.h"
#include "velconv/sink.h"
#include "velconv/species.h"

namespace {

std::string_view Strip(std::string_view line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::size_t Words(std::string_view line, std::string_view* words, std::size_t most) {
  return SplitFields(line, 0, words, most);
}

bool ParseCount(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

[[noreturn]] void FailAt(int code, std::uint64_t line, const std::string& reason) {
  Fail(code, PlaceText(line) + reason);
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
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t end = head.find('\n', at + 1);
    if (end == std::string_view::npos) return false;
    const std::string_view text = Strip(head.substr(at + 1, end - at - 1));
    at = end;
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
    if (InputFailed()) Fail(ExitCannotRead, InputName() + ": " + InputError());
    Fail(ExitMalformed, InputName() + ": empty, not a LAMMPS data file");
  }
  // write_data's title: "LAMMPS data file via write_data, version ...,
  // timestep = 200, units = lj" (units since 2022).
  std::string when;
  for (const char* key : {"timestep = ", "units = "}) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) continue;
    std::string_view value = line.substr(at + std::strlen(key));
    value = Strip(value.substr(0, value.find(',')));
    when += (when.empty() ? "" : ", ") + std::string(key).substr(0, std::strlen(key) - 3) + " " + std::string(value);
  }
  std::uint64_t atoms = 0;
  bool haveAtoms = false;
  std::string section;
  std::string atomStyle;
  std::uint64_t sectionLine = 0;
  std::uint64_t velocityLines = 0, atomLines = 0;
  bool wanted = false, begun = false;
  std::map<std::string, double> masses;
  std::map<std::string, std::uint64_t> typeCounts;
  // The Velocities lines name their atoms by ID; write_data puts Atoms first.
  std::unordered_map<std::string, std::string> typeOfAtom;
  std::string_view words[8];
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
        if (begun) FailAt(ExitMalformed, LineNumber(), "a second Velocities section");
        begun = true;
        wanted = BeginFrame();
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
        const auto type = typeOfAtom.find(std::string(words[0]));
        const std::string_view name = type == typeOfAtom.end() ? std::string_view() : std::string_view(type->second);
        const auto mass = masses.find(std::string(name));
        if (mass == masses.end())
          PutAtom(v[0], v[1], v[2], LineNumber(), name, 0, MassSource::None);
        else
          PutAtom(v[0], v[1], v[2], LineNumber(), name, mass->second, MassSource::File);
      }
      if ((velocityLines & 0xffff) == 0) TickProgress();
    } else if (section == "Masses") {
      const std::size_t count = Words(text, words, 8);
      double mass = 0;
      if (count < 2 || !ParseReal(words[1], mass)) FailAt(ExitMalformed, LineNumber(), "not a line \"type mass\": " + Shown(text));
      masses[std::string(words[0])] = mass;
    } else if (section == "Atoms") {
      const bool molecular = atomStyle == "full" || atomStyle == "molecular" || atomStyle == "bond" ||
                             atomStyle == "angle" || atomStyle == "template";
      const std::size_t column = molecular ? 2 : 1;
      const std::size_t count = Words(text, words, 8);
      if (count <= column) FailAt(ExitMalformed, LineNumber(), "an atom line without its type: " + Shown(text));
      ++atomLines;
      ++typeCounts[std::string(words[column])];
      typeOfAtom[std::string(words[0])] = std::string(words[column]);
    }
  }
  if (InputFailed()) Fail(ExitCannotRead, InputName() + ": " + InputError());
  if (!haveAtoms) Fail(ExitMalformed, InputName() + ": no header line \"N atoms\", not a LAMMPS data file");
  if (!begun)
    Fail(ExitNoVelocity, InputName() + ": a data file without a Velocities section (write_data writes one when the atoms have velocities)");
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
      text += "type " + type;
      const auto mass = masses.find(type);
      if (mass != masses.end()) {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", mass->second);
        text += std::string(" (mass ") + number + ")";
      }
      text += ": " + std::to_string(count) + (count == 1 ? " atom" : " atoms");
    }
    std::fprintf(ReportStream(), "velconv: %s: %s\n", InputName().c_str(), text.c_str());
  }
}
