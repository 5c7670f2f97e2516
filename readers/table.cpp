#include <string>
#include <string_view>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "readers/input.h"
#include "readers/lines.h"
#include "readers/text_frames.h"
#include "runtime/visible.h"

namespace text_frames {

using readers::Trim;
using readers::current::Sink;

// Tables: one frame, a header unless --columns gives numbers and the first
// line has numbers there.
std::size_t SplitAt(std::string_view line, char separator, std::vector<std::string_view>& fields) {
  return SplitFields(line, separator, fields.data(), fields.size());
}

/// The separator of a table, from its header or first line: a tab, a
/// comma or a semicolon (pandas' sep=';'), else blanks (numpy's savetxt).
char TableSeparator(std::string_view line) {
  for (const char c : {'\t', ',', ';'})
    if (line.find(c) != std::string_view::npos) return c;
  return 0;
}

void ReadCsvImpl() {
  const std::string& TableX = readers::current::ReadOptions().ColumnX;
  const std::string& TableY = readers::current::ReadOptions().ColumnY;
  std::string_view line;
  bool more;
  // The last comment line before the first row: numpy's savetxt writes its
  // header there ("# vx vy").
  std::string comment;
  std::uint64_t commentLine = 0;
  do {
    more = NextLine(line);
    const std::string_view text = more ? Trim(line) : std::string_view();
    if (!text.empty() && text.front() == '#') {
      comment = std::string(Trim(text.substr(1)));
      commentLine = LineNumber();
    }
    if (!more || (!text.empty() && text.front() != '#')) break;
  } while (true);
  if (InputFailed()) FailRead();
  if (!more) Stop(ExitMalformed, InputName() + ": empty, no header line");
  std::uint64_t headerLine = LineNumber();
  const char separator = TableSeparator(line);
  std::vector<std::string_view> fields(4096);
  std::size_t columns = SplitAt(line, separator, fields);
  if (columns > fields.size()) FailAt(ExitMalformed, headerLine, "more than 4096 columns");
  bool xNumber = false, yNumber = false, zNumber = false;
  long ix = FindColumn(TableX, "vx", fields, columns, headerLine, xNumber);
  long iy = FindColumn(TableY, "vy", fields, columns, headerLine, yNumber);
  long iz = TableX.empty() && TableY.empty() ? FindColumn("", "vz", fields, columns, headerLine, zNumber) : -1;
  // No header line naming the columns, numbers on the first line, and a
  // comment line before it with as many names: that is the header.
  bool firstIsRow = false;
  double probe = 0;
  const std::vector<std::string_view>* header = &fields;
  std::vector<std::string_view> names(4096);
  if ((ix < 0 || iy < 0) && !xNumber && !yNumber && !comment.empty() && columns > 0 && ParseReal(fields[0], probe)) {
    const std::size_t named = SplitAt(comment, separator, names);
    bool unused = false;
    const long cx = named == columns ? FindColumn(TableX, "vx", names, named, commentLine, unused) : -1;
    const long cy = named == columns ? FindColumn(TableY, "vy", names, named, commentLine, unused) : -1;
    if (cx >= 0 && cy >= 0) {
      ix = cx;
      iy = cy;
      iz = TableX.empty() && TableY.empty() ? FindColumn("", "vz", names, named, commentLine, unused) : -1;
      firstIsRow = true;
      header = &names;
      headerLine = commentLine;
      Sink().Report(readers::current::Printed("%s:%llu: the column names are those of the comment line",
                   InputName().c_str(), static_cast<unsigned long long>(commentLine)));
    }
  }
  if (ix < 0 || iy < 0) {
    if (TableX.empty() && TableY.empty())
      FailAt(ExitNoVelocity, headerLine, "a table without velocity columns (the header names no vx and vy; see --columns)");
    FailAt(ExitNoVelocity, headerLine, "a table without the columns " + VisibleText(TableX) + " and " + VisibleText(TableY));
  }
  const bool wanted = Sink().BeginFrame();
  LineLayout layout;
  layout.Separator = separator;
  layout.Columns = columns;
  layout.X = static_cast<std::size_t>(ix);
  layout.Y = static_cast<std::size_t>(iy);
  layout.Z = iz;
  layout.SkipBlank = true;
  // The species, as in a LAMMPS dump: a type column for --type, a mass
  // column for the masses.
  bool unused = false;
  const long itype = FindColumn("", "type", *header, columns, headerLine, unused);
  const long imass = FindColumn("", "mass", *header, columns, headerLine, unused);
  if (readers::current::SpeciesAsked() || imass >= 0) {
    layout.Type = itype;
    layout.Mass = imass;
  }
  // Columns given by number and numbers in them on the first line: no header.
  if (xNumber && yNumber && ParseReal(fields[static_cast<std::size_t>(ix)], probe) &&
      ParseReal(fields[static_cast<std::size_t>(iy)], probe))
    firstIsRow = true;
  if (firstIsRow) ParseLines(line, headerLine, layout, wanted, 0);
  std::string_view block;
  std::uint64_t count = 0;
  while (NextLines(BlockLines(), block, count))
    ParseLines(block, LineNumber() - count + 1, layout, wanted, 0);
  if (InputFailed()) FailRead();
}

}  // namespace text_frames
