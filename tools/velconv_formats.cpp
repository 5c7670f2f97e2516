/*
 * Recognises the format of an input and reads three text formats itself: LAMMPS dumps, extended
 * XYZ and delimited tables. ReadInput picks the reader; each reader here takes lines from the
 * input layer, finds in a header which columns hold the velocity, and passes blocks of lines with
 * a LineLayout to ParseLines. BeginFrame comes before a frame's lines are parsed, and its answer
 * goes along with them. Lines and fields are views into the input's shared buffer, so a reader
 * must be done with a header before it asks for more lines.
 */
#include "tools/velconv_formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "tools/velconv_input.h"
#include "tools/velconv_lines.h"
#include "tools/velconv_sink.h"

namespace {

// Both empty means no choice was made: ReadCsvImpl then looks for vx and vy, and for vz too.
std::string TableX, TableY;

// Carriage return counts as blank, so lines of a CRLF file trim properly. Newline does not, as
// lines are already cut there.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Narrows the view without copying, so the result lives no longer than the text behind it. A text
// of blanks gives an empty view.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The sizes are compared first because std::equal reads b for the whole length of a. The casts
// keep bytes above 127 from reaching tolower as negative values, which it does not accept.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result can exceed fields.size(), which is how ReadLammpsImpl notices too many columns, so
// check it before reading the fields.
std::size_t SplitBlanks(std::string_view line, std::vector<std::string_view>& fields) {
  return SplitFields(line, 0, fields.data(), fields.size());
}

// Takes digits alone once blanks are trimmed: "12" passes, but "-3", "+3", "12x", an empty text
// and a number beyond 64 bits fail. For "12x" value is already 12 when false is returned, so
// callers must not use it then.
bool ParseCount(std::string_view text, std::uint64_t& value) {
  text = Trim(text);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

[[noreturn]] void FailAt(int code, std::uint64_t line, const std::string& reason) {
  Fail(code, PlaceText(line) + reason);
}

// Cuts the text at 40 characters, so a huge or binary line cannot flood the error message.
std::string Quoted(std::string_view text) {
  // Appended piece by piece: g++ 12 warns falsely about "literal" + string.
  std::string quoted(1, '"');
  quoted.append(text.substr(0, 40));
  if (text.size() > 40) quoted.append("...");
  quoted.push_back('"');
  return quoted;
}

/// The atom lines of a frame, as many at a time as the input's buffer holds.
void ReadAtomLines(std::uint64_t atoms, const LineLayout& layout, bool wanted) {
  std::uint64_t done = 0;
  while (done < atoms) {
    std::string_view block;
    std::uint64_t count = 0;
    // Asking for no more than atoms - done lines keeps a block from running into the next frame's
    // header.
    if (!NextLines(std::min(atoms - done, BlockLines()), block, count)) {
      if (InputFailed()) Fail(ExitCannotRead, InputName() + ": " + InputError());
      FailAt(ExitMalformed, LineNumber(),
             "the frame ends after " + std::to_string(done) + " of " + std::to_string(atoms) + " atoms");
    }
    ParseLines(block, LineNumber() - count + 1, layout, wanted, done);
    done += count;
  }
}

[[noreturn]] void FailRead() { Fail(ExitCannotRead, InputName() + ": " + InputError()); }

// LAMMPS text dump: each frame is "ITEM: TIMESTEP" and the sections after it;
// the lines of a section other than ATOMS are read up to the next ITEM line.
void ReadLammpsImpl() {
  std::string_view line;
  bool inFrame = false;
  bool haveAtomCount = false;
  bool wanted = false;
  std::uint64_t atoms = 0;
  std::uint64_t frameLine = 0;
  bool frameHasAtoms = false;
  // Decides what a line that is not an ITEM line means. None holds before the first frame and
  // right after the atom lines, where only blank lines are allowed; Other skips lines until the
  // next ITEM.
  enum class Section { None, Timestep, AtomCount, Other } section = Section::None;

  // A frame can be judged only once it is over, so this runs both at the next TIMESTEP and at the
  // end of the input. It reports the line where the frame began.
  auto endFrame = [&]() {
    if (inFrame && !frameHasAtoms)
      FailAt(ExitNoVelocity, frameLine, "a frame without velocity columns (no ITEM: ATOMS section)");
  };

  bool more = NextLine(line);
  // A read failure is left to the check after the loop, so that it is not reported as an empty
  // file.
  if (!more && !InputFailed()) Fail(ExitMalformed, InputName() + ": empty, not a LAMMPS dump");
  while (more) {
    const std::string_view text = Trim(line);
    if (text.substr(0, 5) == "ITEM:") {
      const std::string_view item = Trim(text.substr(5));
      if (item == "TIMESTEP") {
        // The frame before is checked first, even if InputDone then ends the reading. Only after
        // that is the state reset, since endFrame still needs the old frameLine and frameHasAtoms.
        endFrame();
        if (InputDone()) return;
        inFrame = true;
        frameLine = LineNumber();
        frameHasAtoms = false;
        haveAtomCount = false;
        wanted = BeginFrame();
        section = Section::Timestep;
      } else if (!inFrame) {
        FailAt(ExitMalformed, LineNumber(), "the dump does not begin with ITEM: TIMESTEP");
      } else if (item == "NUMBER OF ATOMS") {
        section = Section::AtomCount;
      } else if (item.substr(0, 5) == "ATOMS") {
        // haveAtomCount is cleared at each TIMESTEP; without this test a frame lacking its count
        // would be read with the count of the frame before.
        if (!haveAtomCount) FailAt(ExitMalformed, LineNumber(), "ITEM: ATOMS before ITEM: NUMBER OF ATOMS");
        const std::uint64_t headerLine = LineNumber();
        // The names are views into the input buffer and go stale once ReadAtomLines refills it, so
        // the column numbers are worked out before that.
        std::vector<std::string_view> names(256);
        const std::size_t columns = SplitBlanks(item.substr(5), names);
        if (columns > names.size()) FailAt(ExitMalformed, headerLine, "more than 256 columns");
        long ix = -1, iy = -1, iz = -1;
        for (std::size_t c = 0; c < columns; ++c) {
          if (names[c] == "vx") ix = static_cast<long>(c);
          if (names[c] == "vy") iy = static_cast<long>(c);
          if (names[c] == "vz") iz = static_cast<long>(c);
        }
        // vz is optional and stays -1 when absent. This test must come before the casts below,
        // which would turn -1 into a huge column number.
        if (ix < 0 || iy < 0)
          FailAt(ExitNoVelocity, headerLine, "a frame without velocity columns (ITEM: ATOMS names no vx and vy)");
        frameHasAtoms = true;
        LineLayout layout;
        layout.Columns = columns;
        layout.X = static_cast<std::size_t>(ix);
        layout.Y = static_cast<std::size_t>(iy);
        layout.Z = iz;
        layout.ItemEndsFrame = true;
        layout.FrameAtoms = atoms;
        ReadAtomLines(atoms, layout, wanted);
        // ReadAtomLines took exactly the announced number of lines, so any text before the next
        // ITEM line is one atom too many.
        section = Section::None;
      } else {
        section = Section::Other;
      }
    } else if (section == Section::AtomCount) {
      if (!ParseCount(text, atoms)) FailAt(ExitMalformed, LineNumber(), "not a number of atoms: " + Quoted(text));
      haveAtomCount = true;
      section = Section::Other;
    } else if (section == Section::Timestep) {
      // The line after TIMESTEP is passed over without a look at its value.
      section = Section::Other;
    } else if (section == Section::None && !text.empty()) {
      FailAt(ExitMalformed, LineNumber(), inFrame ? "more atom lines than ITEM: NUMBER OF ATOMS says"
                                                  : "the dump does not begin with ITEM: TIMESTEP");
    }
    more = NextLine(line);
  }
  if (InputFailed()) FailRead();
  // Comes after the failure check, so a frame cut off by a read error is reported as that error
  // and not as lacking velocities.
  endFrame();
}

// Extended XYZ: a key=value comment line; values may be in double quotes.
bool FindKey(std::string_view comment, std::string_view key, std::string_view& value) {
  std::size_t i = 0;
  const std::size_t n = comment.size();
  while (i < n) {
    while (i < n && IsBlank(comment[i])) ++i;
    const std::size_t start = i;
    while (i < n && comment[i] != '=' && !IsBlank(comment[i])) ++i;
    const std::string_view name = comment.substr(start, i - start);
    if (i < n && comment[i] == '=') {
      ++i;
      std::size_t valueStart = i;
      std::size_t valueEnd;
      if (i < n && comment[i] == '"') {
        // A quoted value runs to the next double quote and may hold blanks and equal signs, so a
        // key named inside it is not found. Without a closing quote it runs to the end of the
        // line.
        valueStart = ++i;
        while (i < n && comment[i] != '"') ++i;
        valueEnd = i;
        if (i < n) ++i;
      } else {
        while (i < n && !IsBlank(comment[i])) ++i;
        valueEnd = i;
      }
      // The value is stepped over whether or not the key fits, so the search goes on behind it.
      // The first match wins.
      if (EqualNoCase(name, key)) {
        value = comment.substr(valueStart, valueEnd - valueStart);
        return true;
      }
    }
    if (i == start) ++i;
  }
  return false;
}

struct VelocityColumns {
  std::size_t Columns = 0;  ///< all columns of an atom line
  std::size_t First = 0;    ///< the velocity's first column
  std::size_t Count = 0;    ///< 2 or 3
};

/// From the Properties value "name:type:count:..."; false when it is malformed.
bool ParseProperties(std::string_view properties, VelocityColumns& found, std::string& problem) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= properties.size()) {
    // With no colon left, find gives npos and the minimum turns that into the end of the text;
    // start then passes the end and the loop stops. An empty text yields one empty part, which the
    // test for triples rejects.
    const std::size_t colon = std::min(properties.find(':', start), properties.size());
    parts.push_back(properties.substr(start, colon - start));
    start = colon + 1;
  }
  if (parts.size() % 3 != 0) {
    problem = "Properties is not name:type:count triples";
    return false;
  }
  std::size_t column = 0;
  for (std::size_t p = 0; p < parts.size(); p += 3) {
    std::uint64_t count = 0;
    // The cap of 1000 for each property also keeps the running sum in column far from overflow.
    if (!ParseCount(parts[p + 2], count) || count == 0 || count > 1000) {
      problem = "a bad column count in Properties: " + Quoted(parts[p + 2]);
      return false;
    }
    if (parts[p] == "vel" || parts[p] == "velo") {
      if (parts[p + 1] != "R" || (count != 2 && count != 3)) {
        problem = "the velocity property " + std::string(parts[p]) + " is not 2 or 3 reals";
        return false;
      }
      // column is the sum of the counts so far. For species:S:1:pos:R:3:vel:R:3 it is 1 + 3 = 4
      // here, so the velocity has columns 4 to 6, and the total ends at 7. A second velocity
      // property would replace the first.
      found.First = column;
      found.Count = count;
    }
    column += count;
  }
  found.Columns = column;
  return true;
}

// Each frame is a count line, a comment line and that many atom lines. The comment is searched
// anew for every frame, so the columns may change from one to the next.
void ReadXyzImpl() {
  std::string_view line;
  bool any = false;
  while (NextLine(line)) {
    // Blank lines are skipped only where a count is due; the line after the count is the comment
    // even if it is blank.
    if (Trim(line).empty()) continue;
    const std::uint64_t countLine = LineNumber();
    std::uint64_t atoms = 0;
    if (!ParseCount(line, atoms)) FailAt(ExitMalformed, countLine, "not an atom count: " + Quoted(Trim(line)));
    any = true;
    // Asked after the count is parsed, so a malformed count is still reported when no further
    // frame is needed.
    if (InputDone()) return;
    const bool wanted = BeginFrame();
    if (!NextLine(line)) {
      if (InputFailed()) FailRead();
      FailAt(ExitMalformed, countLine, "the frame ends after its atom count");
    }
    const std::uint64_t commentLine = LineNumber();
    std::string_view properties;
    VelocityColumns velocity;
    std::string problem;
    if (!FindKey(line, "Properties", properties))
      FailAt(ExitNoVelocity, commentLine, "a frame without velocity columns (no Properties key)");
    // properties points into the comment line, so it has to be parsed before ReadAtomLines moves
    // the buffer.
    if (!ParseProperties(properties, velocity, problem)) FailAt(ExitMalformed, commentLine, problem);
    if (velocity.Count == 0)
      FailAt(ExitNoVelocity, commentLine, "a frame without velocity columns (no vel or velo in Properties)");
    LineLayout layout;
    layout.Columns = velocity.Columns;
    layout.X = velocity.First;
    layout.Y = velocity.First + 1;
    layout.Z = velocity.Count == 3 ? static_cast<long>(velocity.First + 2) : -1;
    layout.FrameAtoms = atoms;
    ReadAtomLines(atoms, layout, wanted);
  }
  if (InputFailed()) FailRead();
  if (!any) Fail(ExitMalformed, InputName() + ": no frame, not an XYZ file");
}

// Tables: one frame, a header unless --columns gives numbers and the first
// line has numbers there.
std::size_t SplitAt(std::string_view line, char separator, std::vector<std::string_view>& fields) {
  return SplitFields(line, separator, fields.data(), fields.size());
}

/// A column from --columns: a number from 1, or a name in the header.
long FindColumn(const std::string& wanted, const char* fallback, const std::vector<std::string_view>& header,
                std::size_t columns, bool& byNumber) {
  std::uint64_t number = 0;
  byNumber = false;
  // A choice that reads as a number is a position, even if the header has a column of that name.
  // Position 3 gives index 2; 0 or a number beyond the columns gives -1 with byNumber still true.
  if (!wanted.empty() && ParseCount(wanted, number)) {
    byNumber = true;
    return number >= 1 && number <= columns ? static_cast<long>(number - 1) : -1;
  }
  // The default names match in any case, so VX is found for vx; a name given by the user must
  // match exactly. The first match wins.
  const std::string_view name = wanted.empty() ? std::string_view(fallback) : std::string_view(wanted);
  for (std::size_t c = 0; c < columns; ++c)
    if (wanted.empty() ? EqualNoCase(header[c], name) : header[c] == name) return static_cast<long>(c);
  return -1;
}

void ReadCsvImpl() {
  std::string_view line;
  bool more;
  do {
    more = NextLine(line);
  } while (more && (Trim(line).empty() || Trim(line).front() == '#'));
  // Tested before more, since NextLine returns false for a failure as well as for the end.
  if (InputFailed()) FailRead();
  if (!more) Fail(ExitMalformed, InputName() + ": empty, no header line");
  const std::uint64_t headerLine = LineNumber();
  // One tab anywhere in the first line makes the table tab-separated, and commas are then part of
  // the fields.
  const char separator = line.find('\t') != std::string_view::npos ? '\t' : ',';
  std::vector<std::string_view> fields(4096);
  const std::size_t columns = SplitAt(line, separator, fields);
  if (columns > fields.size()) FailAt(ExitMalformed, headerLine, "more than 4096 columns");
  bool xNumber = false, yNumber = false, zNumber = false;
  const long ix = FindColumn(TableX, "vx", fields, columns, xNumber);
  const long iy = FindColumn(TableY, "vy", fields, columns, yNumber);
  // Chosen columns give only x and y, so vz is looked for only when neither was named.
  const long iz = TableX.empty() && TableY.empty() ? FindColumn("", "vz", fields, columns, zNumber) : -1;
  if (ix < 0 || iy < 0) {
    if (TableX.empty() && TableY.empty())
      FailAt(ExitNoVelocity, headerLine, "a table without velocity columns (the header names no vx and vy; see --columns)");
    FailAt(ExitNoVelocity, headerLine, "a table without the columns " + TableX + " and " + TableY);
  }
  const bool wanted = BeginFrame();
  LineLayout layout;
  layout.Separator = separator;
  layout.Columns = columns;
  layout.X = static_cast<std::size_t>(ix);
  layout.Y = static_cast<std::size_t>(iy);
  layout.Z = iz;
  layout.SkipBlank = true;
  // Columns given by number and numbers in them on the first line: no header.
  double probe = 0;
  // With columns 2 and 3 chosen, a first line "1,4.5,6.7" has numbers at both places and is parsed
  // as data, while "id,vx,vy" is dropped as a header. This must come before NextLines, which may
  // move the buffer under line and fields.
  if (xNumber && yNumber && ParseReal(fields[static_cast<std::size_t>(ix)], probe) &&
      ParseReal(fields[static_cast<std::size_t>(iy)], probe))
    ParseLines(line, headerLine, layout, wanted, 0);
  std::string_view block;
  std::uint64_t count = 0;
  while (NextLines(BlockLines(), block, count))
    ParseLines(block, LineNumber() - count + 1, layout, wanted, 0);
  if (InputFailed()) FailRead();
}

}  // namespace

// Matches the names exactly, case included, and leaves format alone when none fits.
bool ParseInputFormat(std::string_view text, InputFormat& format) {
  // tsv shares the value of csv because ReadCsvImpl finds the separator itself.
  static constexpr std::pair<const char*, InputFormat> Names[] = {
      {"lammps", InputFormat::Lammps}, {"xyz", InputFormat::Xyz}, {"csv", InputFormat::Csv},
      {"tsv", InputFormat::Csv},       {"npy", InputFormat::Npy},
      {"gro", InputFormat::Gro},       {"trr", InputFormat::Trr},    {"gsd", InputFormat::Gsd},
      {"npz", InputFormat::Npz},       {"lammps-data", InputFormat::LammpsData}};
  for (const auto& [name, value] : Names)
    if (text == name) {
      format = value;
      return true;
    }
  return false;
}

const char* FormatName(InputFormat format) {
  switch (format) {
    case InputFormat::Lammps: return "LAMMPS dump";
    case InputFormat::Xyz: return "extended XYZ";
    case InputFormat::Csv: return "table";
    case InputFormat::Npy: return "numpy array";
    case InputFormat::Gro: return "GROMACS .gro";
    case InputFormat::Trr: return "GROMACS .trr";
    case InputFormat::Gsd: return "HOOMD-blue GSD";
    case InputFormat::Npz: return "numpy .npz archive";
    case InputFormat::LammpsData: return "LAMMPS data file";
    case InputFormat::Detect: break;
  }
  return "unknown";
}

// Looks at the head of the input without consuming it, so the reader chosen still starts at the
// first byte. The order matters: signatures and the more specific layouts are tried first, and a
// table, which has no mark of its own, is what remains.
InputFormat DetectFormat() {
  const std::string_view head = PeekInput(4096);
  if (head.substr(0, 6) == "\x93NUMPY") return InputFormat::Npy;
  // zstd data get here only through a pipe, which is not unpacked.
  if (head.substr(0, 4) == "\x28\xb5\x2f\xfd")
    Fail(ExitCannotRead, InputName() + ": zstd data through a pipe: give the file, or unpack it first (zstd -dc FILE | velconv ... -)");
  if (LooksLikeTrr(head)) return InputFormat::Trr;
  if (const std::string other = OtherGromacsFile(head); !other.empty()) Fail(ExitNoVelocity, InputName() + ": " + other);
  if (LooksLikeGsd(head)) return InputFormat::Gsd;
  if (LooksLikeNpz(head)) return InputFormat::Npz;
  if (LooksLikeGro(head)) return InputFormat::Gro;
  if (LooksLikeLammpsData(head)) return InputFormat::LammpsData;
  const std::string_view first = Trim(head.substr(0, head.find('\n')));
  if (first.substr(0, 5) == "ITEM:") return InputFormat::Lammps;
  std::uint64_t count = 0;
  // A newline must be in sight, so that a number cut off by the end of the head, or standing
  // alone, is not taken for an atom count.
  if (head.find('\n') != std::string_view::npos && ParseCount(first, count)) return InputFormat::Xyz;
  // Empty input ends up here too, and ReadCsvImpl then reports the missing header line.
  return InputFormat::Csv;
}

void SetTableColumns(const std::string& x, const std::string& y) {
  TableX = x;
  TableY = y;
}

void ReadLammps() { ReadLammpsImpl(); }
void ReadXyz() { ReadXyzImpl(); }
void ReadCsv() { ReadCsvImpl(); }

// Needs a settled format: Detect reads nothing, so DetectFormat has to be called first when the
// format is not known.
void ReadInput(InputFormat format) {
  if (!ArrayName().empty() && format != InputFormat::Npz)
    // One name is an array of a .npz; for any other input a bad value, as
    // the command line would have it.
    Fail(ExitUsage, "bad value in --columns=" + ArrayName() + " (try --help)");
  switch (format) {
    case InputFormat::Lammps: ReadLammps(); break;
    case InputFormat::Xyz: ReadXyz(); break;
    case InputFormat::Csv: ReadCsv(); break;
    case InputFormat::Npy: ReadNpy(); break;
    case InputFormat::Gro: ReadGro(); break;
    case InputFormat::Trr: ReadTrr(); break;
    case InputFormat::Gsd: ReadGsd(); break;
    case InputFormat::Npz: ReadNpz(); break;
    case InputFormat::LammpsData: ReadLammpsData(); break;
    case InputFormat::Detect: break;
  }
}

// True for the four binary formats, where a line number would mean nothing.
bool PlacesAreRecords(InputFormat format) {
  return format == InputFormat::Npy || format == InputFormat::Trr || format == InputFormat::Gsd ||
         format == InputFormat::Npz;
}
