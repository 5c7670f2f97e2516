// GROMACS files: .gro text frames and .trr binary frames.
//   .gro  a title line, the atom count, one fixed-column line per atom, the
//         box line; frames follow one another. Columns 1-20 hold the residue
//         number and name, the atom name and number; then three positions
//         and three velocities (nm/ps), each field w characters wide, where
//         w is 8 unless the file was written with more decimals: it is the
//         distance between the decimal points of the first two positions.
//   .trr  XDR (big-endian) frames: a header of block sizes in bytes, the
//         atom count, the step, the time and lambda (reals), then the box,
//         virial, pressure, positions, velocities and forces, each present
//         where its size is not 0. A real is 4 or 8 bytes, as the sizes show.
//         Frames without velocities (nstvout larger than nstxout) are no
//         frames here: velconv counts and skips them, and says so.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "readers/bytes.h"
#include "readers/elements.h"
#include "readers/current.h"
#include "runtime/visible.h"
#include "readers/engine_report.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "readers/lines.h"

using readers::current::Sink;

namespace {

[[noreturn]] void FailReadError() { Stop(ExitCannotRead, InputName() + ": " + InputError()); }

using readers::Trim;
constexpr auto TrimBlanks = readers::Trim;

// GROMACS writes the count in a field of 5 or more; 12 digits bound it.
bool ParseAtomCount(std::string_view text, std::uint64_t& count) {
  return Trim(text).size() <= 12 && readers::ParseCount(text, count);
}

/// The field width of an atom line: from the first position's decimal point
/// to the second's. 0 when the line has no such two points.
std::size_t GroFieldWidth(std::string_view line) {
  const std::size_t first = line.find('.', 20);
  if (first == std::string_view::npos) return 0;
  const std::size_t second = line.find('.', first + 1);
  if (second == std::string_view::npos || second - first < 5 || second - first > 30) return 0;
  return second - first;
}

// The frames that hold velocities, and the step and time of the latest, as
// far as the file says: reading stops after the last frame taken, so the
// latest is the one the report names.
struct FramesSeen {
  std::uint64_t Count = 0;
  std::string LastWhen;
  void Add(std::string when) {
    ++Count;
    LastWhen = std::move(when);
  }
};

/// "velconv: NAME: frame 3 of 3 with velocities, in nm/ps (step 40, t = 0.08 ps)".
void ReportTaken(const FramesSeen& seen, bool whole) {
  std::uint64_t first = 0, last = 0;
  if (!TakenFrames(seen.Count, first, last)) return;
  const std::string& when = seen.LastWhen;
  Sink().Report(readers::current::Printed(
      "%s: %s with velocities, in nm/ps%s%s%s", InputName().c_str(), TakenFramesText(seen.Count, first, last, whole).c_str(),
      when.empty() ? "" : " (", first == last || when.empty() ? "" : "the last at ",
      when.empty() ? "" : (when + ")").c_str()));
}

/// The value after key in a .gro title ("t= 0.08000 step= 40"), or "".
std::string TitleValue(std::string_view title, std::string_view key) {
  const std::size_t at = title.find(key);
  if (at == std::string_view::npos) return "";
  std::string_view rest = TrimBlanks(title.substr(at + key.size()));
  return std::string(rest.substr(0, rest.find_first_of(" \t")));
}

void NoteSkipped(std::uint64_t frames, std::uint64_t withVelocities) {
  if (withVelocities == 0)
    Stop(ExitNoVelocity, InputName() + ": no frame of " + std::to_string(frames) +
                             " holds velocities (GROMACS writes them every nstvout steps of the .mdp)");
  if (withVelocities < frames)
    Sink().Warn(readers::current::Printed("%s: %llu of %llu frames hold no velocities and were passed over; the frames are counted among the other %llu",
                 InputName().c_str(), static_cast<unsigned long long>(frames - withVelocities),
                 static_cast<unsigned long long>(frames), static_cast<unsigned long long>(withVelocities)));
}

}  // namespace

bool LooksLikeGro(std::string_view head) {
  // The title, a count alone, then an atom line of fixed columns.
  readers::LineCursor lines(head);
  std::string_view title, countLine, atom;
  bool whole = false;
  if (!lines.Next(title, whole) || !whole || !lines.Next(countLine, whole) || !whole || !lines.Next(atom)) return false;
  std::uint64_t count = 0;
  if (!ParseAtomCount(countLine, count) || count == 0) return false;
  std::uint64_t titleCount = 0;
  if (ParseAtomCount(title, titleCount)) return false;  // an XYZ count line
  const std::size_t width = GroFieldWidth(atom);
  return width != 0 && atom.size() >= 20 + 3 * width;
}

void ReadGro() {
  Sink().Units("gromacs");  // nm and ps, whatever the file
  std::string_view line;
  std::uint64_t frames = 0, withVelocities = 0;
  FramesSeen seen;
  std::string lastName;  // atoms come in runs of one name
  double lastMass = 0;
  while (NextLine(line)) {
    const std::uint64_t titleLine = LineNumber();
    if (TrimBlanks(line).empty()) continue;
    // GROMACS puts the time and step into the title: "NAME t= 0.08000 step= 40".
    const std::string step = VisibleText(TitleValue(line, "step=")), time = VisibleText(TitleValue(line, "t="));
    std::string when = step.empty() ? "" : "step " + step;
    if (!time.empty()) when += (when.empty() ? "t = " : ", t = ") + time + " ps";
    if (!NextLine(line)) {
      if (InputFailed()) FailReadError();
      Stop(ExitMalformed, readers::current::PlaceText(titleLine) + "the frame ends after its title");
    }
    std::uint64_t atoms = 0;
    if (!ParseAtomCount(line, atoms))
      Stop(ExitMalformed, readers::current::PlaceText(LineNumber()) + "not an atom count: \"" + VisibleText(TrimBlanks(line).substr(0, 40)) + "\"");
    if (Sink().InputDone()) {
      ReportTaken(seen, false);
      return;
    }
    ++frames;
    // A frame whose atom lines end after the positions (trjconv of a .trr
    // frame without velocities) is passed over, as in a .trr.
    bool hasVelocities = true, wanted = false;
    std::size_t width = 0;
    for (std::uint64_t atom = 1; atom <= atoms; ++atom) {
      if (!NextLine(line)) {
        if (InputFailed()) FailReadError();
        Stop(ExitMalformed, readers::current::PlaceText(LineNumber()) + "the frame ends after " + std::to_string(atom - 1) + " of " +
                                std::to_string(atoms) + " atoms");
      }
      const std::uint64_t at = LineNumber();
      if (width == 0) {
        width = GroFieldWidth(line);
        if (width == 0) Stop(ExitMalformed, readers::current::PlaceText(at) + "not a .gro atom line: no positions in columns 21 on");
      }
      const std::size_t velocities = 20 + 3 * width;
      const bool here = line.size() > velocities && !TrimBlanks(line.substr(velocities)).empty();
      if (atom == 1) {
        hasVelocities = here;
        if (hasVelocities) {
          ++withVelocities;
          seen.Add(when);
          // The time goes with the frame that begins next.
          if (!time.empty()) Sink().FrameTime(time);
          wanted = Sink().BeginFrame();
          if (!step.empty()) Sink().FrameTimestep(step);
        }
      } else if (here != hasVelocities) {
        Stop(ExitMalformed, readers::current::PlaceText(at) + (here ? "velocities in a frame whose first atom has none"
                                                   : "no velocities, though the frame's first atom has them"));
      }
      if (!hasVelocities) continue;
      double v[3] = {0, 0, 0};
      static const char* const Names[3] = {"vx", "vy", "vz"};
      for (int c = 0; c < 3; ++c) {
        const std::size_t start = velocities + static_cast<std::size_t>(c) * width;
        const std::string_view field = start < line.size() ? TrimBlanks(line.substr(start, width)) : std::string_view();
        if (field.empty()) {
          if (c < 2) Stop(ExitMalformed, readers::current::PlaceText(at) + "a short atom line: no " + Names[c] + " in columns " +
                                             std::to_string(start + 1) + "-" + std::to_string(start + width));
          break;
        }
        if (!ParseReal(field, v[c]))
          Stop(ExitMalformed, readers::current::PlaceText(at) + Names[c] + " is not a number: \"" + VisibleText(field) + "\"");
      }
      if (wanted) {
        // The atom name (columns 11-15) is the type for --type, and its
        // mass where the name reads as one element only ("OW", "AR"; not
        // "CA", a carbon or calcium).
        if (readers::current::SpeciesAsked()) {
          const std::string_view name = line.size() > 10 ? TrimBlanks(line.substr(10, 5)) : std::string_view();
          if (name != lastName) {
            lastName = std::string(name);
            lastMass = 0;
            readers::AtomNameWeight(name, lastMass);
          }
          Sink().PutAtom(v[0], v[1], v[2], true, at, name, lastMass,
                         lastMass > 0 ? MassSource::Elements : MassSource::None, 0);
        } else
          Sink().PutVelocity(v[0], v[1], v[2], true, at, 0);
      }
      if ((atom & 0xffff) == 0) Sink().TickProgress();
    }
    if (!NextLine(line)) {
      if (InputFailed()) FailReadError();
      Stop(ExitMalformed, readers::current::PlaceText(LineNumber()) + "the frame ends without its box line");
    }
    Sink().TickProgress();
  }
  if (InputFailed()) FailReadError();
  if (frames == 0) Stop(ExitMalformed, InputName() + ": empty, not a .gro file");
  NoteSkipped(frames, withVelocities);
  ReportTaken(seen, true);
}

// ---- .trr ----

namespace {

constexpr std::int32_t TrrMagic = 1993;

/// The XDR stream of a .trr and the frame it is in, for the messages.
class TrrStream {
 public:
  std::uint64_t Frame = 0;  // frames read so far, with or without velocities

  [[noreturn]] void Malformed(const std::string& reason) const {
    ::Stop(ExitMalformed, InputName() + ": frame " + std::to_string(Frame) + ": " + reason);
  }

  /// Exactly count bytes, or a stop: the frame ends early.
  void ReadExactly(void* out, std::size_t count, const char* what) {
    if (ReadBytes(out, count) != count) {
      if (InputFailed()) FailReadError();
      Malformed(std::string("the file ends in the ") + what);
    }
  }

  std::int32_t ReadInt(const char* what) {
    unsigned char bytes[4];
    ReadExactly(bytes, 4, what);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(readers::LoadBig(bytes, 4)));
  }

  static double LoadReal(const unsigned char* bytes, std::size_t width) {
    const std::uint64_t bits = readers::LoadBig(bytes, static_cast<int>(width));
    if (width == 8) return std::bit_cast<double>(bits);
    // A float widens to double exactly.
    return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }

  void Skip(std::uint64_t count, const char* what) {
    unsigned char scratch[4096];
    while (count > 0) {
      const std::size_t take = count < sizeof scratch ? static_cast<std::size_t>(count) : sizeof scratch;
      ReadExactly(scratch, take, what);
      count -= take;
    }
  }
};

}  // namespace

bool LooksLikeTrr(std::string_view head) {
  // The magic alone in a file cut short: the reader says where it ends.
  if (head.substr(0, 4) != std::string_view("\0\0\x07\xc9", 4)) return false;
  return head.size() < 24 || head.substr(12, 12) == "GMX_trn_file";
}

std::string OtherGromacsFile(std::string_view head) {
  // XDR: a big-endian magic number first (the .tpr's is its version string).
  if (head.size() < 16) return "";
  const std::string_view magic = head.substr(0, 4);
  if (magic == std::string_view("\0\0\x07\xcb", 4))
    return "a GROMACS .xtc holds positions only: write velocities to a .trr (nstvout in the .mdp)";
  if (magic == std::string_view("\xff\xff\x26\xfd", 4))
    return "a GROMACS energy file (.edr) holds no velocities: they are in the .trr (nstvout in the .mdp)";
  if (magic == std::string_view("\0\x02\x9f\x29", 4))
    return "a GROMACS checkpoint (.cpt), which velconv does not read: gmx trjconv -f FILE -s md.tpr -o state.gro "
           "writes its velocities";
  if (head.substr(8, 8) == "VERSION ")
    return "a GROMACS run input (.tpr), which velconv does not read: gmx editconf -f FILE -o start.gro writes "
           "its velocities";
  return "";
}

void ReadTrr() {
  Sink().Units("gromacs");
  TrrStream trr;
  FramesSeen seen;
  std::uint64_t withVelocities = 0;
  for (;;) {
    unsigned char first;
    if (ReadBytes(&first, 1) == 0) {
      if (InputFailed()) FailReadError();
      break;
    }
    ++trr.Frame;
    unsigned char rest[3];
    trr.ReadExactly(rest, 3, "frame header");
    const unsigned char head[4] = {first, rest[0], rest[1], rest[2]};
    const std::int32_t magic = static_cast<std::int32_t>(static_cast<std::uint32_t>(readers::LoadBig(head, 4)));
    if (magic != TrrMagic) trr.Malformed("no .trr frame header (magic " + std::to_string(magic) + ", not 1993)");
    trr.ReadInt("frame header");  // the length of the version string and its terminator
    const std::int32_t textLength = trr.ReadInt("frame header");
    if (textLength < 0 || textLength > 128) trr.Malformed("a version string of " + std::to_string(textLength) + " bytes");
    trr.Skip((static_cast<std::uint64_t>(textLength) + 3) / 4 * 4, "frame header");
    // ir, e, box, vir, pres, top, sym, x, v, f sizes; natoms, step, nre.
    std::int32_t sizes[10];
    for (std::int32_t& size : sizes) {
      size = trr.ReadInt("frame header");
      if (size < 0) trr.Malformed("a negative block size in the frame header");
    }
    const std::int32_t natoms = trr.ReadInt("frame header");
    const std::int32_t step = trr.ReadInt("frame header");
    trr.ReadInt("frame header");  // nre
    if (natoms < 0) trr.Malformed("a negative atom count");
    const std::uint64_t atoms = static_cast<std::uint64_t>(natoms);
    // The width of a real from the first block that has one.
    std::size_t width = 0;
    if (sizes[2] != 0) width = static_cast<std::size_t>(sizes[2]) / 9;
    else if (sizes[3] != 0) width = static_cast<std::size_t>(sizes[3]) / 9;
    else if (sizes[4] != 0) width = static_cast<std::size_t>(sizes[4]) / 9;
    else if (atoms != 0 && sizes[7] != 0) width = static_cast<std::size_t>(sizes[7] / 3) / atoms;
    else if (atoms != 0 && sizes[8] != 0) width = static_cast<std::size_t>(sizes[8] / 3) / atoms;
    else if (atoms != 0 && sizes[9] != 0) width = static_cast<std::size_t>(sizes[9] / 3) / atoms;
    else width = 4;
    if (width != 4 && width != 8) trr.Malformed("reals of " + std::to_string(width) + " bytes, not 4 or 8");
    for (int b = 7; b <= 9; ++b)
      if (sizes[b] != 0 && static_cast<std::uint64_t>(sizes[b]) != atoms * 3 * width)
        trr.Malformed("a block of " + std::to_string(sizes[b]) + " bytes for " + std::to_string(atoms) + " atoms");
    unsigned char timeLambda[16];
    trr.ReadExactly(timeLambda, 2 * width, "frame header");
    char time[32];
    std::snprintf(time, sizeof time, "%.6g", TrrStream::LoadReal(timeLambda, width));
    std::uint64_t before = 0;
    for (int b = 0; b <= 7; ++b) before += static_cast<std::uint64_t>(sizes[b]);
    trr.Skip(before, "frame");
    if (sizes[8] == 0) {
      trr.Skip(static_cast<std::uint64_t>(sizes[9]), "frame");
      continue;
    }
    if (Sink().InputDone()) {
      ReportTaken(seen, false);
      return;
    }
    ++withVelocities;
    seen.Add("step " + std::to_string(step) + ", t = " + time + " ps");
    Sink().FrameTime(time);
    const bool wanted = Sink().BeginFrame();
    Sink().FrameTimestep(std::to_string(step));
    // In chunks of rows, each rounded on every core; the rows before a cut
    // go in before it is told.
    constexpr std::size_t ChunkRows = std::size_t{1} << 18;
    const std::size_t rowBytes = 3 * width;
    std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(atoms, ChunkRows)) * rowBytes);
    std::vector<double> vx(chunk.size() / rowBytes), vy(vx.size()), vz(vx.size());
    for (std::uint64_t atom = 1; atom <= atoms;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(atoms - atom + 1, ChunkRows));
      const std::size_t got = ReadBytes(chunk.data(), want * rowBytes);
      const std::size_t whole = got / rowBytes;
      for (std::size_t r = 0; r < whole; ++r) {
        const unsigned char* at = chunk.data() + r * rowBytes;
        vx[r] = TrrStream::LoadReal(at, width);
        vy[r] = TrrStream::LoadReal(at + width, width);
        vz[r] = TrrStream::LoadReal(at + 2 * width, width);
      }
      if (wanted) Sink().PutVelocityRows(vx.data(), vy.data(), vz.data(), whole, atom);
      if (got != want * rowBytes) {
        if (InputFailed()) FailReadError();
        trr.Malformed("the file ends in the velocities");
      }
      atom += whole;
      Sink().TickProgress();
    }
    trr.Skip(static_cast<std::uint64_t>(sizes[9]), "frame");
    Sink().TickProgress();
  }
  if (trr.Frame == 0) Stop(ExitMalformed, InputName() + ": empty, not a .trr file");
  NoteSkipped(trr.Frame, withVelocities);
  ReportTaken(seen, true);
}
