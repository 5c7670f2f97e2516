#include "readers/formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "runtime/visible.h"
#include "readers/input.h"
#include "readers/lines.h"
#include "readers/text_frames.h"

using readers::current::Sink;

namespace text_frames {


using readers::EqualNoCase;
using readers::IsBlank;
using readers::ParseCount;
using readers::Trim;

std::size_t SplitBlanks(std::string_view line, std::vector<std::string_view>& fields) {
  return SplitFields(line, 0, fields.data(), fields.size());
}

[[noreturn]] void FailAt(int code, std::uint64_t line, const std::string& reason) {
  Stop(code, readers::current::PlaceText(line) + reason);
}

// Frames found ahead at once, and lines of a frame's sections before its
// atom lines, at most: a guess that found none of them stops there.
constexpr std::size_t MostFramesAhead = 4096;
constexpr int MostHeaderLines = 64;

/// The frames of a dump that the buffer holds from this one on: this
/// frame's atoms atom lines at the buffer's start, then the atom lines of
/// each frame after it whose ATOMS line is header, up to BlockLines() lines
/// in all. A guess at what the reading will find: each block is taken only
/// where the reader reaches it (TakeParsedAhead), and a frame that is not
/// what was guessed is read as any other.
void FindFramesAhead(std::uint64_t atoms, std::string_view header, std::vector<AheadBlock>& blocks) {
  blocks.clear();
  const std::string_view text = BufferedInput();
  const std::uint64_t base = BufferedOffset();
  const std::uint64_t most = BlockLines();
  std::size_t at = 0;
  // The next whole line without its line end; false where the buffer holds none.
  auto nextLine = [&](std::string_view& line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::uint64_t lines = 0;
  for (std::uint64_t count = atoms;;) {
    const std::size_t start = at;
    for (std::uint64_t found = 0; found < count; ++found) {
      const void* const end = std::memchr(text.data() + at, '\n', text.size() - at);
      if (end == nullptr) return;
      at = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
    }
    blocks.push_back({base + start, text.substr(start, at - start), count});
    lines += count;
    if (blocks.size() == MostFramesAhead) return;
    // The next frame's sections, up to its ATOMS line.
    bool counted = false;
    std::string_view line;
    for (int k = 0;; ++k) {
      if (k == MostHeaderLines || !nextLine(line)) return;
      const std::string_view item = Trim(line);
      if (item == header) break;
      if (item.substr(0, 5) != "ITEM:") continue;
      const std::string_view name = Trim(item.substr(5));
      if (name == "NUMBER OF ATOMS") {
        if (!nextLine(line) || !ParseCount(Trim(line), count)) return;
        counted = true;
      } else if (name.substr(0, 5) == "ATOMS") {
        return;  // other columns
      }
    }
    if (!counted || count == 0 || lines + count > most) return;
  }
}

void ReadAtomLines(std::uint64_t atoms, const LineLayout& layout, bool wanted, std::string_view header) {
  // Test hook: every frame read alone, the reference the frames parsed
  // ahead are held to.
  static const bool alone = std::getenv("VELCONV_FRAMES_ALONE") != nullptr;
  if (!alone && !header.empty() && atoms > 0 && atoms <= BlockLines() && PlainLayout(layout)) {
    if (TakeParsedAhead(BufferedOffset(), atoms, layout, wanted, LineNumber() + 1)) return;
    std::vector<AheadBlock>& blocks = readers::current::Lines().FoundAhead;
    FindFramesAhead(atoms, header, blocks);
    // One frame alone is read as ever.
    if (blocks.size() > 1) {
      ParseAhead(blocks.data(), blocks.size(), layout);
      if (TakeParsedAhead(BufferedOffset(), atoms, layout, wanted, LineNumber() + 1)) return;
    }
  }
  std::uint64_t done = 0;
  while (done < atoms) {
    std::string_view block;
    std::uint64_t count = 0;
    if (!NextLines(std::min(atoms - done, BlockLines()), block, count)) {
      if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
      FailAt(ExitMalformed, LineNumber(),
             "the frame ends after " + std::to_string(done) + " of " + std::to_string(atoms) + " atoms");
    }
    ParseLines(block, LineNumber() - count + 1, layout, wanted, done);
    done += count;
  }
}

/// A velocity column named twice is ambiguous: which one is meant?
[[noreturn]] void FailNamedTwice(std::uint64_t line, std::string_view name, std::size_t first, std::size_t second) {
  FailAt(ExitMalformed, line,
         "the column " + VisibleText(name) + " is named twice (columns " + std::to_string(first + 1) + " and " +
             std::to_string(second + 1) + ")");
}

[[noreturn]] void FailRead() { Stop(ExitCannotRead, InputName() + ": " + InputError()); }

/// A column from --columns: a number from 1, or a name in the header.
long FindColumn(const std::string& wanted, const char* fallback, const std::vector<std::string_view>& header,
                std::size_t columns, std::uint64_t headerLine, bool& byNumber) {
  std::uint64_t number = 0;
  byNumber = false;
  if (!wanted.empty() && ParseCount(wanted, number)) {
    byNumber = true;
    return number >= 1 && number <= columns ? static_cast<long>(number - 1) : -1;
  }
  const std::string_view name = wanted.empty() ? std::string_view(fallback) : std::string_view(wanted);
  long found = -1;
  // A name given as the header spells it is that column, even beside one
  // that differs in case alone; else without regard to case, as detection.
  if (!wanted.empty())
    for (std::size_t c = 0; c < columns; ++c) {
      if (header[c] != name) continue;
      if (found >= 0) FailNamedTwice(headerLine, header[c], static_cast<std::size_t>(found), c);
      found = static_cast<long>(c);
    }
  if (found >= 0) return found;
  for (std::size_t c = 0; c < columns; ++c) {
    if (!EqualNoCase(header[c], name)) continue;
    if (found >= 0) FailNamedTwice(headerLine, header[c], static_cast<std::size_t>(found), c);
    found = static_cast<long>(c);
  }
  return found;
}

/// A dump without vx and vy: the velocity of atom-style variables (v_vx,
/// v_vy, v_vz), or of one compute whose columns 1 and 2 are there
/// (compute property/atom vx vy: c_v[1] c_v[2]). Stops the run when neither
/// is there, or when several computes could be the one.
void FindOtherVelocities(const std::vector<std::string_view>& names, std::size_t columns, std::uint64_t line,
                         long& ix, long& iy, long& iz) {
  auto find = [&](std::string_view name) -> long {
    for (std::size_t c = 0; c < columns; ++c)
      if (names[c] == name) return static_cast<long>(c);
    return -1;
  };
  ix = find("v_vx");
  iy = find("v_vy");
  if (ix >= 0 && iy >= 0) {
    iz = find("v_vz");
    return;
  }
  std::vector<std::string> computes;
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string_view name = names[c];
    if (name.size() < 6 || name.substr(0, 2) != "c_" || name.substr(name.size() - 3) != "[1]") continue;
    const std::string stem(name.substr(0, name.size() - 3));
    if (find(stem + "[2]") >= 0) computes.push_back(stem);
  }
  if (computes.size() == 1) {
    ix = find(computes[0] + "[1]");
    iy = find(computes[0] + "[2]");
    iz = find(computes[0] + "[3]");
    return;
  }
  if (computes.empty())
    FailAt(ExitNoVelocity, line,
           "a frame without velocity columns (ITEM: ATOMS names no vx and vy, no v_vx and v_vy, and no compute's "
           "[1] and [2]; see --columns)");
  std::string list;
  for (const std::string& stem : computes) list += (list.empty() ? "" : ", ") + VisibleText(stem);
  FailAt(ExitNoVelocity, line,
         "a frame without vx and vy, and the columns 1 and 2 of several computes (" + list +
             "): name the velocity columns with --columns=" + VisibleText(computes[0]) + "[1]," + VisibleText(computes[0]) +
             "[2]");
}

// LAMMPS text dump: each frame is "ITEM: TIMESTEP" and the sections after it;
// the lines of a section other than ATOMS are read up to the next ITEM line.
void ReadLammpsImpl() {
  const std::string& TableX = readers::current::ReadOptions().ColumnX;
  const std::string& TableY = readers::current::ReadOptions().ColumnY;
  std::string_view line;
  bool columnsSaid = false;
  bool inFrame = false;
  bool haveAtomCount = false;
  bool wanted = false;
  std::uint64_t atoms = 0;
  std::uint64_t frameLine = 0;
  bool frameHasAtoms = false;
  enum class Section { None, Timestep, AtomCount, Units, Time, Other } section = Section::None;

  ForgetParsedAhead();
  auto endFrame = [&]() {
    if (inFrame && !frameHasAtoms)
      FailAt(ExitNoVelocity, frameLine, "a frame without velocity columns (no ITEM: ATOMS section)");
  };

  bool more = NextLine(line);
  if (!more && !InputFailed()) Stop(ExitMalformed, InputName() + ": empty, not a LAMMPS dump");
  while (more) {
    const std::string_view text = Trim(line);
    if (text.substr(0, 5) == "ITEM:") {
      const std::string_view item = Trim(text.substr(5));
      if (item == "TIMESTEP") {
        endFrame();
        if (Sink().InputDone()) return;
        inFrame = true;
        frameLine = LineNumber();
        frameHasAtoms = false;
        haveAtomCount = false;
        wanted = Sink().BeginFrame();
        section = Section::Timestep;
      } else if (item == "UNITS" || item == "TIME") {
        // dump_modify units yes / time yes: written before each TIMESTEP.
        section = item == "UNITS" ? Section::Units : Section::Time;
      } else if (!inFrame) {
        FailAt(ExitMalformed, LineNumber(), "the dump does not begin with ITEM: TIMESTEP");
      } else if (item == "NUMBER OF ATOMS") {
        section = Section::AtomCount;
      } else if (item.substr(0, 5) == "ATOMS") {
        if (!haveAtomCount) FailAt(ExitMalformed, LineNumber(), "ITEM: ATOMS before ITEM: NUMBER OF ATOMS");
        const std::uint64_t headerLine = LineNumber();
        std::vector<std::string_view> names(256);
        const std::size_t columns = SplitBlanks(item.substr(5), names);
        if (columns > names.size()) FailAt(ExitMalformed, headerLine, "more than 256 columns");
        long ix = -1, iy = -1, iz = -1, itype = -1, ielement = -1, imass = -1;
        for (std::size_t c = 0; c < columns; ++c) {
          long* const found = names[c] == "vx"        ? &ix
                              : names[c] == "vy"      ? &iy
                              : names[c] == "vz"      ? &iz
                              : names[c] == "type"    ? &itype
                              : names[c] == "element" ? &ielement
                              : names[c] == "mass"    ? &imass
                                                      : nullptr;
          if (found == nullptr) continue;
          if (*found >= 0) FailNamedTwice(headerLine, names[c], static_cast<std::size_t>(*found), c);
          *found = static_cast<long>(c);
        }
        if (!TableX.empty()) {
          // --columns: names or numbers, as for tables.
          bool byNumber = false;
          ix = FindColumn(TableX, "", names, columns, headerLine, byNumber);
          iy = FindColumn(TableY, "", names, columns, headerLine, byNumber);
          iz = -1;
          if (ix < 0 || iy < 0)
            FailAt(ExitNoVelocity, headerLine,
                   "a frame without the columns " + VisibleText(TableX) + " and " + VisibleText(TableY));
        } else if (ix < 0 || iy < 0) {
          FindOtherVelocities(names, columns, headerLine, ix, iy, iz);
          if (!columnsSaid) {
            Sink().Report(readers::current::Printed("%s: the velocities are the columns %s and %s", InputName().c_str(),
                         VisibleText(names[static_cast<std::size_t>(ix)]).c_str(),
                         VisibleText(names[static_cast<std::size_t>(iy)]).c_str()));
            columnsSaid = true;
          }
        }
        frameHasAtoms = true;
        LineLayout layout;
        layout.Columns = columns;
        layout.X = static_cast<std::size_t>(ix);
        layout.Y = static_cast<std::size_t>(iy);
        layout.Z = iz;
        // Types and masses are read only when asked for or when they may
        // warn of a gas of several masses, which numbered types alone cannot
        // (an element column, dump_modify element, can: its weights are known).
        const bool species = readers::current::SpeciesAsked() || imass >= 0 || (itype < 0 && ielement >= 0);
        layout.Type = !species ? -1 : itype >= 0 ? itype : ielement;
        layout.Mass = imass;
        layout.ItemEndsFrame = true;
        layout.FrameAtoms = atoms;
        ReadAtomLines(atoms, layout, wanted, text);
        section = Section::None;
      } else {
        section = Section::Other;
      }
    } else if (section == Section::AtomCount) {
      if (!ParseCount(text, atoms)) FailAt(ExitMalformed, LineNumber(), "not a number of atoms: " + QuotedText(text));
      haveAtomCount = true;
      section = Section::Other;
    } else if (section == Section::Timestep) {
      Sink().FrameTimestep(VisibleText(text));
      section = Section::Other;
    } else if (section == Section::Time) {
      Sink().FrameTime(VisibleText(text));
      section = Section::Other;
    } else if (section == Section::Units) {
      Sink().Units(VisibleText(text));
      section = Section::Other;
    } else if (section == Section::None && !text.empty()) {
      FailAt(ExitMalformed, LineNumber(), inFrame ? "more atom lines than ITEM: NUMBER OF ATOMS says"
                                                  : "the dump does not begin with ITEM: TIMESTEP");
    }
    more = NextLine(line);
  }
  if (InputFailed()) FailRead();
  endFrame();
}

}  // namespace text_frames

namespace {

using readers::ParseCount;
using readers::Trim;
using text_frames::ReadCsvImpl;
using text_frames::ReadLammpsImpl;
using text_frames::ReadXyzImpl;

bool LooksLikeNpy(std::string_view head) { return head.substr(0, 6) == "\x93NUMPY"; }
bool LooksLikeDump(std::string_view head) { return Trim(head.substr(0, head.find('\n'))).substr(0, 5) == "ITEM:"; }
bool LooksLikeXyz(std::string_view head) {
  std::uint64_t count = 0;
  return head.find('\n') != std::string_view::npos && ParseCount(Trim(head.substr(0, head.find('\n'))), count);
}
bool AnyText(std::string_view) { return true; }

// Every format, in the order detection tries them: a new format is one row.
struct FormatRow {
  InputFormat Format;
  const char* Keyword;  ///< --format's name (tables have "tsv" as well)
  const char* Name;     ///< as messages name it
  bool (*Looks)(std::string_view head);
  void (*Read)();
  bool PlacesAreRecords;
  /// Takes Options' ArrayName (a member of an archive); for any other
  /// format the name is a bad value of --columns.
  bool TakesArray;
};
constexpr FormatRow Formats[] = {
    {InputFormat::Npy, "npy", "numpy array", LooksLikeNpy, ReadNpy, true, false},
    {InputFormat::Trr, "trr", "GROMACS .trr", LooksLikeTrr, ReadTrr, true, false},
    {InputFormat::Gsd, "gsd", "HOOMD-blue GSD", LooksLikeGsd, ReadGsd, true, false},
    {InputFormat::Npz, "npz", "numpy .npz archive", LooksLikeNpz, ReadNpz, true, true},
    {InputFormat::Gro, "gro", "GROMACS .gro", LooksLikeGro, ReadGro, false, false},
    {InputFormat::LammpsData, "lammps-data", "LAMMPS data file", LooksLikeLammpsData, ReadLammpsData, false, false},
    {InputFormat::Lammps, "lammps", "LAMMPS dump", LooksLikeDump, ReadLammps, false, false},
    {InputFormat::Xyz, "xyz", "extended XYZ", LooksLikeXyz, ReadXyz, false, false},
    {InputFormat::Csv, "csv", "table", AnyText, ReadCsv, false, false},
};

const FormatRow* RowOf(InputFormat format) {
  for (const FormatRow& row : Formats)
    if (row.Format == format) return &row;
  return nullptr;
}

}  // namespace

bool ParseInputFormat(std::string_view text, InputFormat& format) {
  if (text == "tsv") text = "csv";
  for (const FormatRow& row : Formats)
    if (text == row.Keyword) {
      format = row.Format;
      return true;
    }
  return false;
}

bool readers::ParseFormat(std::string_view keyword, Format& format) { return ParseInputFormat(keyword, format); }

const char* readers::FormatName(Format format) {
  const FormatRow* row = RowOf(format);
  return row != nullptr ? row->Name : "unknown";
}

const char* readers::FormatKeyword(Format format) {
  const FormatRow* row = RowOf(format);
  return row != nullptr ? row->Keyword : "";
}

InputFormat DetectFormat() {
  const std::string_view head = PeekInput(4096);
  // Files velconv knows and does not read, each with what to do.
  // zstd data get here only through a pipe, which is not unpacked.
  if (head.substr(0, 4) == "\x28\xb5\x2f\xfd")
    Stop(ExitCannotRead, InputName() + ": zstd data through a pipe: give the file, or unpack it first (zstd -dc FILE | velconv ... -)");
  if (const std::string other = OtherGromacsFile(head); !other.empty()) Stop(ExitNoVelocity, InputName() + ": " + other);
  // ASE's own trajectory format, whose arrays velconv does not read.
  if (head.substr(0, 8) == "- of Ulm" && head.substr(8, 14) == "ASE-Trajectory")
    Stop(ExitNoVelocity, InputName() + ": an ASE trajectory (.traj), which velconv does not read: write it as "
                                       "extended XYZ with velocities first (ase convert FILE.traj FILE.extxyz)");
  for (const FormatRow& row : Formats)
    if (row.Looks(head)) return row.Format;
  return InputFormat::Csv;
}


void ReadLammps() { ReadLammpsImpl(); }
void ReadXyz() { ReadXyzImpl(); }
void ReadCsv() { ReadCsvImpl(); }

void ReadInput(InputFormat format) {
  const FormatRow* row = RowOf(format);
  if (row == nullptr) return;
  const std::string& arrayName = readers::current::ReadOptions().ArrayName;
  if (!arrayName.empty() && !row->TakesArray)
    // One name is an array of a .npz; for any other input a bad value, as
    // the command line would have it.
    Stop(ExitUsage, "bad value in --columns=" + arrayName + " (try --help)");
  row->Read();
}

bool readers::PlacesAreRecords(Format format) {
  const FormatRow* row = RowOf(format);
  return row != nullptr && row->PlacesAreRecords;
}
