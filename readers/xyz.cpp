#include "readers/xyz.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "readers/input.h"
#include "readers/text_frames.h"
#include "runtime/visible.h"
#include "readers/lines.h"

namespace {

using readers::EqualNoCase;
using readers::IsBlank;
using readers::ParseCount;

}  // namespace

bool FindCommentKey(std::string_view comment, std::string_view key, std::string& value) {
  // A pair is its parts, the key and then one per "=": "a=b=c" is the key a
  // with the value "b=c". An "=" after blanks belongs to the pair before
  // them, which is how "Properties = ..." comes to be one pair.
  bool found = false;
  const auto take = [&](const std::vector<std::string>& done) {
    if (done.empty() || !EqualNoCase(done[0], key)) return;
    found = true;
    value = done.size() == 1 ? "T" : done[1];
    for (std::size_t p = 2; p < done.size(); ++p) value += "=" + done[p];
  };
  std::vector<std::string> pair(1);
  std::vector<std::string> previous;  // the pair that blanks ended, while an "=" may still join it
  bool escaped = false;
  char closing = 0;
  for (const char c : comment) {
    if (escaped) {
      pair.back() += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (closing != 0) {
      if (c == closing) closing = 0;
      else pair.back() += c;
    } else if (c == '"' || c == '\'') {
      closing = c;
    } else if (c == '{') {
      closing = '}';
    } else if (c == '[') {
      closing = ']';
    } else if (IsBlank(c)) {
      if (pair.back().empty()) continue;
      take(previous);
      previous.swap(pair);
      pair.assign(1, std::string());
    } else if (c == '=') {
      if (pair.size() == 1 && pair[0].empty() && !previous.empty()) {
        pair.swap(previous);
        previous.clear();
      }
      pair.emplace_back();
    } else {
      pair.back() += c;
    }
  }
  take(previous);
  take(pair);
  return found;
}

bool ParseProperties(std::string_view properties, VelocityColumns& found, std::string& problem) {
  std::size_t colons = 0;
  for (const char c : properties) colons += c == ':';
  if ((colons + 1) % 3 != 0) {
    problem = "Properties is not name:type:count triples";
    return false;
  }
  found = VelocityColumns();
  std::string_view velocityName;
  std::size_t column = 0;
  std::string_view rest = properties;
  const auto next = [&rest] {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::string_view part = rest.substr(0, colon);
    rest.remove_prefix(std::min(colon + 1, rest.size()));
    return part;
  };
  for (std::size_t p = 0; p <= colons; p += 3) {
    const std::string_view name = next(), type = next(), countText = next();
    std::uint64_t count = 0;
    if (!ParseCount(countText, count) || count == 0) {
      problem = "a bad column count in Properties: " + QuotedText(countText);
      return false;
    }
    // Counted before it is added, so that no sum can wrap.
    if (count > MostXyzColumns - column) {
      problem = "more than " + std::to_string(MostXyzColumns) + " columns in Properties";
      return false;
    }
    if (name == "vel" || name == "velo") {
      if (found.Count != 0 && !found.Momenta) {
        problem = velocityName == name ? "the property " + std::string(name) + " is named twice in Properties"
                                       : "two velocity properties in Properties, vel and velo";
        return false;
      }
      velocityName = name;
      if (type != "R" || (count != 2 && count != 3)) {
        problem = "the velocity property " + std::string(name) + " is not 2 or 3 reals";
        return false;
      }
      found.First = column;
      found.Count = count;
      found.Momenta = false;
    } else if (name == "momenta" && found.Count == 0 && type == "R" && (count == 2 || count == 3)) {
      // velocities = momenta / masses, as ASE gives them; a vel property wins.
      found.First = column;
      found.Count = count;
      found.Momenta = true;
    } else if (name == "species" && type == "S" && count == 1) {
      found.Species = static_cast<long>(column);
    } else if (name == "masses" && type == "R" && count == 1) {
      found.Masses = static_cast<long>(column);
    }
    column += count;
  }
  found.Columns = column;
  return true;
}

// Extended XYZ: frames of a count line, a comment line whose Properties key
// gives the columns, and the atom lines.
namespace text_frames {

using readers::ParseCount;
using readers::Trim;
using readers::current::Sink;

void ReadXyzImpl() {
  std::string_view line;
  bool any = false;
  while (NextLine(line)) {
    if (Trim(line).empty()) continue;
    const std::uint64_t countLine = LineNumber();
    std::uint64_t atoms = 0;
    if (!ParseCount(line, atoms)) FailAt(ExitMalformed, countLine, "not an atom count: " + QuotedText(Trim(line)));
    any = true;
    if (Sink().InputDone()) return;
    const bool wanted = Sink().BeginFrame();
    if (!NextLine(line)) {
      if (InputFailed()) FailRead();
      FailAt(ExitMalformed, countLine, "the frame ends after its atom count");
    }
    const std::uint64_t commentLine = LineNumber();
    std::string properties;
    VelocityColumns velocity;
    std::string problem;
    if (!FindCommentKey(line, "Properties", properties))
      FailAt(ExitNoVelocity, commentLine, "a frame without velocity columns (no Properties key)");
    if (!ParseProperties(properties, velocity, problem)) FailAt(ExitMalformed, commentLine, problem);
    if (velocity.Count == 0)
      FailAt(ExitNoVelocity, commentLine,
             "a frame without velocities (no vel, velo or momenta in Properties): write them with the atoms, as "
             "ase.io.write does after atoms.set_velocities(v) (momenta) or with a vel array "
             "(atoms.new_array('vel', v))");
    if (velocity.Momenta && velocity.Masses < 0 && velocity.Species < 0)
      FailAt(ExitNoVelocity, commentLine, "momenta without masses or species in Properties: no velocities");
    LineLayout layout;
    layout.Columns = velocity.Columns;
    layout.X = velocity.First;
    layout.Y = velocity.First + 1;
    layout.Z = velocity.Count == 3 ? static_cast<long>(velocity.First + 2) : -1;
    layout.Type = velocity.Species;
    layout.Mass = velocity.Masses;
    layout.DivideByMass = velocity.Momenta;
    layout.FrameAtoms = atoms;
    ReadAtomLines(atoms, layout, wanted);
  }
  if (InputFailed()) FailRead();
  if (!any) Stop(ExitMalformed, InputName() + ": no frame, not an XYZ file");
}

}  // namespace text_frames
