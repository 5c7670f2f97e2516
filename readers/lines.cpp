#include "readers/lines.h"


#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <emmintrin.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "readers/elements.h"
#include "readers/input.h"
#include "runtime/visible.h"
#include "readers/stages.h"
#include "readers/workers.h"

using readers::BeyondX;
using readers::BeyondY;
using readers::StandardAtomicWeight;
using readers::VelocityRun;
using readers::current::Sink;

namespace {

// Below this much text a part is not worth a thread. Small enough that a
// block of 2^18 short lines ("1,1", about 1 MiB) still reaches every core.
constexpr std::size_t MinPartBytes = std::size_t{64} << 10;
// Parts a thread: a thread that the machine's load holds up leaves the
// others more to take than its one part.
constexpr std::size_t PartsPerThread = 4;
constexpr std::size_t MaxParts = 64 * PartsPerThread;

// A table rather than five comparisons: splitting lines is most of a dump's reading time.
constexpr auto BlankTable = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = readers::IsBlank(static_cast<char>(c));
  return table;
}();

bool IsBlank(char c) { return BlankTable[static_cast<unsigned char>(c)]; }

using readers::Trim;

struct Velocity {
  double Vx, Vy, Vz;
  double Mass;            // 0 without a mass column
  std::string_view Type;  // into the block; empty without a type column
  std::uint32_t Line;    // within the part, from 0
  std::uint32_t Beyond;  // BeyondX, BeyondY: a component beyond the doubles
  bool FromElement;      // Mass is the standard atomic weight of Type
};

enum class FaultKind { None, Columns, FrameEnds, NotNumber, BadMass, NoMass };

struct Fault {
  FaultKind Kind = FaultKind::None;
  std::uint64_t Line = 0;  // within the part, from 0
  std::size_t Columns = 0;
  const char* Component = "";
  std::string Text;
};

// One part of a block: its text, and what its task found there. Only the
// task that parses the part writes to it.
struct Part {
  std::string_view Text;
  std::vector<Velocity> Velocities;  // with a type or mass column
  // Without: the velocities column by column, as the sink takes them.
  std::vector<double> Vx, Vy, Vz;  // Vz where the layout has a z column
  std::vector<std::uint32_t> Offset;
  std::vector<unsigned char> Beyond;
  bool ThirdComponent = false;
  std::uint64_t Lines = 0;
  Fault Problem;
};

bool Plain(const LineLayout& layout) { return layout.Type < 0 && layout.Mass < 0 && !layout.DivideByMass; }

std::size_t ThreadCount = 0;
std::size_t PartBytes = MinPartBytes;
// The parsed values of a block take 32 bytes a line whatever the line's
// length: short lines ("1,1") would make a full buffer's block 128 MiB of
// them. 2^18 lines is 8 MiB, and more than a buffer of typical dump lines.
std::uint64_t MostLines = std::uint64_t{1} << 18;
std::once_flag Configured;

// Readings on several threads may come first at once: call_once sets the
// three above once and orders that before every caller's reads of them.
void Configure() {
  std::call_once(Configured, [] {
    ThreadCount = WorkerCount();
    // Test hook: many small parts on more threads than there are cores.
    if (std::getenv("VELCONV_STRESS") != nullptr) {
      PartBytes = 1;
      MostLines = 64;
    }
  });
}

}  // namespace

// 16 bytes at a time: a branch per field rather than one per character,
// which the processor cannot foresee. Runs in the hot loop on every core.
const char* SplitBlankLine(const char* first, const char* last, std::string_view* fields, std::size_t room,
                           std::size_t& count) {
  const __m128i newline = _mm_set1_epi8('\n'), space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
  count = 0;
  unsigned inField = 0;  // the byte before the chunk ends a field's text
  const char* start = first;
  for (const char* chunk = first;; chunk += 16) {
    __m128i bytes;
    const std::size_t left = static_cast<std::size_t>(last - chunk);
    if (left >= 16) {
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
    } else {
      // Nothing may be read past the text: the tail, ended as a line.
      char tail[16];
      std::memset(tail, '\n', sizeof tail);
      std::memcpy(tail, chunk, left);
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    }
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
    // Blanks: " ", and "\t" to "\r" (9 to 13; "\n" ends the line before it counts).
    const __m128i fromTab = _mm_sub_epi8(bytes, tab);
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(_mm_min_epu8(fromTab, four), fromTab));
    const unsigned stop = ends != 0 ? static_cast<unsigned>(__builtin_ctz(ends)) : 16;
    const unsigned inLine = stop == 16 ? 0xFFFFu : (1u << stop) - 1;
    const unsigned text = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & inLine;
    const unsigned before = (text << 1 | inField) & 0xFFFFu;
    unsigned events = (text & ~before) | (~text & before & 0xFFFFu);
    while (events != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(events));
      if ((text >> at) & 1u) {
        start = chunk + at;
      } else {
        if (count < room) fields[count] = std::string_view(start, static_cast<std::size_t>(chunk + at - start));
        ++count;
      }
      events &= events - 1;
    }
    if (stop < 16) {
      const char* const end = chunk + stop;
      return end < last ? end : last;
    }
    inField = text >> 15;
  }
}

namespace {

void ParsePart(Part& part, const LineLayout& layout, bool wanted) {
  part.Velocities.clear();
  const bool plain = Plain(layout);
  part.Vx.clear();
  part.Vy.clear();
  part.Vz.clear();
  part.Offset.clear();
  part.Beyond.clear();
  part.ThirdComponent = false;
  part.Lines = 0;
  part.Problem = Fault();
  std::array<std::string_view, 256> small;
  std::vector<std::string_view> large;
  std::string_view* fields = small.data();
  std::size_t room = small.size();
  if (layout.Columns + 1 > small.size()) {
    large.resize(layout.Columns + 1);
    fields = large.data();
    room = large.size();
  }
  std::string_view rest = part.Text;
  while (!rest.empty()) {
    std::string_view line;
    std::size_t got = 0;
    if (layout.Separator == 0) {
      // The same fields as SplitFields finds ("\r" is a blank), found with the line's end.
      const char* const stop = SplitBlankLine(rest.data(), rest.data() + rest.size(), fields, room, got);
      line = rest.substr(0, static_cast<std::size_t>(stop - rest.data()));
    } else {
      line = rest.substr(0, std::min(rest.find('\n'), rest.size()));
    }
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    const std::uint64_t index = part.Lines++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (layout.SkipBlank && Trim(line).empty()) continue;
    if (layout.Separator != 0) got = SplitFields(line, layout.Separator, fields, room);
    if (got != layout.Columns) {
      const bool item = layout.ItemEndsFrame && Trim(line).substr(0, 5) == "ITEM:";
      part.Problem = {item ? FaultKind::FrameEnds : FaultKind::Columns, index, got, "", ""};
      return;
    }
    Velocity v{0, 0, 0, 0, {}, static_cast<std::uint32_t>(index), 0, false};
    const std::string_view x = fields[layout.X], y = fields[layout.Y];
    const std::string_view z = layout.Z >= 0 ? fields[static_cast<std::size_t>(layout.Z)] : std::string_view();
    bool beyondX = false, beyondY = false;
    const char* bad = !ParseReal(x, v.Vx, beyondX) ? "vx"
                      : !ParseReal(y, v.Vy, beyondY) ? "vy"
                      : !z.empty() && !ParseReal(z, v.Vz) ? "vz"
                                                          : nullptr;
    v.Beyond = (beyondX ? BeyondX : 0) | (beyondY ? BeyondY : 0);
    if (bad != nullptr) {
      const std::string_view text = bad[1] == 'x' ? x : bad[1] == 'y' ? y : z;
      part.Problem = {FaultKind::NotNumber, index, got, bad, std::string(text.substr(0, 41))};
      return;
    }
    if (layout.Type >= 0) v.Type = fields[static_cast<std::size_t>(layout.Type)];
    if (layout.Mass >= 0) {
      const std::string_view m = fields[static_cast<std::size_t>(layout.Mass)];
      if (!ParseReal(m, v.Mass) || !std::isfinite(v.Mass) || v.Mass <= 0) {
        part.Problem = {FaultKind::BadMass, index, got, "mass", std::string(m.substr(0, 41))};
        return;
      }
    }
    if (layout.DivideByMass) {
      if (v.Mass == 0 && !StandardAtomicWeight(v.Type, v.Mass)) {
        part.Problem = {FaultKind::NoMass, index, got, "", std::string(v.Type.substr(0, 41))};
        return;
      }
      v.Vx /= v.Mass;
      v.Vy /= v.Mass;
      v.Vz /= v.Mass;
      v.FromElement = layout.Mass < 0;
    }
    if (!wanted) continue;
    if (plain) {
      part.Vx.push_back(v.Vx);
      part.Vy.push_back(v.Vy);
      if (layout.Z >= 0) part.Vz.push_back(v.Vz);
      part.Offset.push_back(v.Line);
      part.Beyond.push_back(static_cast<unsigned char>(v.Beyond));
      part.ThirdComponent |= v.Vz != 0;
    } else {
      part.Velocities.push_back(v);
    }
  }
}

[[noreturn]] void Report(const Fault& fault, std::uint64_t line, std::uint64_t atomsBefore, const LineLayout& layout) {
  std::string reason;
  switch (fault.Kind) {
    case FaultKind::FrameEnds:
      reason = "the frame ends after " + std::to_string(atomsBefore) + " of " + std::to_string(layout.FrameAtoms) + " atoms";
      break;
    case FaultKind::Columns:
      reason = (fault.Columns < layout.Columns ? "a short line: " : "a long line: ") + std::to_string(fault.Columns) +
               " of " + std::to_string(layout.Columns) + " columns";
      break;
    case FaultKind::NotNumber:
      reason = std::string(fault.Component) + " is not a number: " + QuotedText(fault.Text);
      break;
    case FaultKind::BadMass:
      reason = "the mass is not a positive number: " + QuotedText(fault.Text);
      break;
    case FaultKind::NoMass:
      reason = "momenta without a mass: the species " + QuotedText(fault.Text) +
               " is no element symbol with a standard atomic weight (write the masses, a masses property)";
      break;
    case FaultKind::None: break;
  }
  Stop(ExitMalformed, readers::current::PlaceText(line) + reason);
}

}  // namespace

std::string QuotedText(std::string_view text) {
  constexpr std::size_t Most = 40;
  std::size_t cut = std::min(text.size(), Most);
  // Back to the start of a UTF-8 character, so that none is shown in halves.
  for (int back = 0; back < 3 && cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  // Appended piece by piece: g++ 12 warns falsely about "literal" + string.
  std::string quoted(1, '"');
  quoted.append(VisibleText(text.substr(0, cut)));
  if (cut < text.size()) quoted.append("...");
  quoted.push_back('"');
  return quoted;
}

std::uint64_t BlockLines() {
  Configure();
  return MostLines;
}

std::size_t SplitFields(std::string_view line, char separator, std::string_view* fields, std::size_t fieldCount) {
  std::size_t count = 0;
  const std::size_t n = line.size();
  if (separator == 0) {
    std::size_t i = 0;
    while (true) {
      while (i < n && IsBlank(line[i])) ++i;
      if (i == n) break;
      const std::size_t start = i;
      while (i < n && !IsBlank(line[i])) ++i;
      if (count < fieldCount) fields[count] = line.substr(start, i - start);
      ++count;
    }
    return count;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t stop = std::min(line.find(separator, start), n);
    if (count < fieldCount) {
      std::string_view field = Trim(line.substr(start, stop - start));
      if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
      fields[count] = field;
    }
    ++count;
    if (stop == n) break;
    start = stop + 1;
  }
  return count;
}

namespace {

/// The parts a block is cut into: about equal, the most the pool can use.
std::size_t PartsOf(std::string_view block) {
  return std::clamp<std::size_t>(block.size() / PartBytes, 1, std::min(MaxParts, ThreadCount * PartsPerThread));
}

/// Cuts block into parts[0, count) of about equal size, each ending at a line end.
void CutBlock(std::string_view block, Part* parts, std::size_t count) {
  std::size_t start = 0;
  for (std::size_t p = 0; p < count; ++p) {
    std::size_t stop = p + 1 == count ? block.size() : std::max(start, block.size() * (p + 1) / count);
    if (stop < block.size()) {
      const std::size_t newline = block.find('\n', stop == 0 ? 0 : stop - 1);
      stop = newline == std::string_view::npos ? block.size() : newline + 1;
    }
    parts[p].Text = block.substr(start, stop - start);
    start = stop;
  }
}

/// The parsed parts of a block of a plain layout into the sink, and its
/// first fault reported, as ParseLines does.
void PutPlainParts(const Part* parts, std::size_t count, std::uint64_t firstLine, const LineLayout& layout,
                   bool wanted, std::uint64_t atomsBefore) {
  // The runs up to the first faulty part, whose velocities before the
  // fault still go in first, as a reading line by line would put them.
  std::size_t upTo = 0;
  while (upTo < count && parts[upTo].Problem.Kind == FaultKind::None) ++upTo;
  // An unwanted frame's parts may hold velocities (parsed ahead): none go in.
  if (wanted) {
    const std::size_t taken = std::min(upTo + 1, count);
    std::array<VelocityRun, MaxParts> runs;
    std::uint64_t line = firstLine;
    for (std::size_t p = 0; p < taken; ++p) {
      const Part& part = parts[p];
      runs[p] = {part.Vx.data(), part.Vy.data(), part.Offset.data(), part.Beyond.data(), part.Vx.size(), line,
                 part.ThirdComponent, part.Vz.empty() ? nullptr : part.Vz.data()};
      line += part.Lines;
    }
    Sink().PutVelocityRuns(runs.data(), taken);
  }
  if (upTo < count) {
    std::uint64_t before = 0;
    for (std::size_t p = 0; p < upTo; ++p) before += parts[p].Lines;
    const Part& part = parts[upTo];
    Report(part.Problem, firstLine + before + part.Problem.Line, atomsBefore + before + part.Problem.Line, layout);
  }
}

// The frames parsed ahead (ParseAhead): their parts, and where each frame's
// lines were in the input, to be matched with the frame the reader reaches.
struct AheadFrame {
  std::uint64_t Offset = 0, Lines = 0;
  std::size_t Bytes = 0;
  std::size_t FirstPart = 0, PartCount = 0;
};

}  // namespace

// The parts of one reading, kept from block to block so that their vectors
// are made once a reading; the reading thread's alone (the pool's tasks get
// a part each, as arguments).
struct LineScratch::State {
  std::vector<Part> Parts;
  std::vector<Part> AheadParts;
  std::vector<AheadFrame> AheadFrames;
  std::size_t AheadNext = 0;  // the frame the reader should reach next
  LineLayout AheadLayout;
};

LineScratch::LineScratch() : State_(std::make_unique<State>()) {}
LineScratch::~LineScratch() = default;

namespace {

/// Layouts that parse every line alike.
bool SameParsing(const LineLayout& a, const LineLayout& b) {
  return a.Separator == b.Separator && a.Columns == b.Columns && a.X == b.X && a.Y == b.Y && a.Z == b.Z &&
         a.Type == b.Type && a.Mass == b.Mass && a.DivideByMass == b.DivideByMass && a.SkipBlank == b.SkipBlank &&
         a.ItemEndsFrame == b.ItemEndsFrame;
}

}  // namespace

bool PlainLayout(const LineLayout& layout) { return Plain(layout); }

void ParseAhead(const AheadBlock* blocks, std::size_t count, const LineLayout& layout) {
  LineScratch::State& scratch = readers::current::Lines().Own();
  Configure();
  assert(Plain(layout));
  scratch.AheadFrames.clear();
  scratch.AheadNext = 0;
  scratch.AheadLayout = layout;
  std::size_t parts = 0;
  for (std::size_t b = 0; b < count; ++b) {
    AheadFrame frame;
    frame.Offset = blocks[b].Offset;
    frame.Lines = blocks[b].Lines;
    frame.Bytes = blocks[b].Text.size();
    frame.FirstPart = parts;
    frame.PartCount = PartsOf(blocks[b].Text);
    parts += frame.PartCount;
    scratch.AheadFrames.push_back(frame);
  }
  if (scratch.AheadParts.size() < parts) scratch.AheadParts.resize(parts);
  for (std::size_t b = 0; b < count; ++b)
    CutBlock(blocks[b].Text, scratch.AheadParts.data() + scratch.AheadFrames[b].FirstPart,
             scratch.AheadFrames[b].PartCount);
  StageTimer parseTimer(Stage::Parse);
  // Each task writes its own Part alone; RunTasks orders those writes
  // before its return (workers.h), after which this thread reads them.
  // Every part is parsed as wanted: whether a frame is wanted is known only
  // when the reader reaches it, and its faults are the same either way.
  auto parse = [&](std::size_t p) { ParsePart(scratch.AheadParts[p], layout, true); };
  RunTasks(parts, parse);
}

bool TakeParsedAhead(std::uint64_t offset, std::uint64_t lines, const LineLayout& layout, bool wanted,
                     std::uint64_t firstLine) {
  LineScratch::State& scratch = readers::current::Lines().Own();
  if (scratch.AheadNext >= scratch.AheadFrames.size()) return false;
  const AheadFrame& frame = scratch.AheadFrames[scratch.AheadNext];
  if (frame.Offset != offset || frame.Lines != lines || !SameParsing(layout, scratch.AheadLayout)) {
    // The reader went another way than the look ahead guessed: the rest is
    // of no use.
    scratch.AheadFrames.clear();
    scratch.AheadNext = 0;
    return false;
  }
  ++scratch.AheadNext;
  NoteFrameAhead();
  TakeBufferedLines(frame.Bytes, frame.Lines);
  PutPlainParts(scratch.AheadParts.data() + frame.FirstPart, frame.PartCount, firstLine, layout, wanted, 0);
  Sink().TickProgress();
  return true;
}

void ForgetParsedAhead() {
  LineScratch::State& scratch = readers::current::Lines().Own();
  scratch.AheadFrames.clear();
  scratch.AheadNext = 0;
}

void ParseLines(std::string_view block, std::uint64_t firstLine, const LineLayout& layout, bool wanted,
                std::uint64_t atomsBefore) {
  LineScratch::State& scratch = readers::current::Lines().Own();
  Configure();
  const std::size_t parts = PartsOf(block);
  if (scratch.Parts.size() < parts) scratch.Parts.resize(parts);
  CutBlock(block, scratch.Parts.data(), parts);

  {
    StageTimer parseTimer(Stage::Parse);
    // Each task writes its own Part alone; RunTasks orders those writes
    // before its return (workers.h), after which this thread reads them.
    auto parse = [&](std::size_t p) { ParsePart(scratch.Parts[p], layout, wanted); };
    RunTasks(parts, parse);
  }
  if (Plain(layout)) {
    PutPlainParts(scratch.Parts.data(), parts, firstLine, layout, wanted, atomsBefore);
    Sink().TickProgress();
    return;
  }

  std::uint64_t line = firstLine;
  std::uint64_t atoms = atomsBefore;
  for (std::size_t p = 0; p < parts; ++p) {
    const Part& part = scratch.Parts[p];
    if (layout.Type >= 0 || layout.Mass >= 0) {
      const MassSource source = layout.Mass >= 0 ? MassSource::File : MassSource::None;
      for (const Velocity& v : part.Velocities)
        Sink().PutAtom(v.Vx, v.Vy, v.Vz, layout.Z >= 0, line + v.Line, v.Type, v.Mass,
                       v.FromElement ? MassSource::Elements : source, v.Beyond);
    } else {
      for (const Velocity& v : part.Velocities) Sink().PutVelocity(v.Vx, v.Vy, v.Vz, layout.Z >= 0, line + v.Line, v.Beyond);
    }
    if (part.Problem.Kind != FaultKind::None) {
      // The atoms of the frame before the faulty line.
      Report(part.Problem, line + part.Problem.Line, atoms + part.Problem.Line, layout);
    }
    line += part.Lines;
    atoms += part.Lines;
  }
  Sink().TickProgress();
}

namespace {

// The power of ten of the first significant digit of a decimal text that
// from_chars has parsed, the exponent saturated far beyond any double.
std::int64_t LeadingPower(const char* first, const char* last) {
  constexpr std::int64_t Far = std::int64_t{1} << 40;
  const char* c = first;
  if (c != last && *c == '-') ++c;
  while (c != last && *c == '0') ++c;
  std::int64_t power = -1;
  bool found = false;
  for (; c != last && *c >= '0' && *c <= '9'; ++c) {
    ++power;
    found = true;
  }
  if (c != last && *c == '.') {
    ++c;
    for (; !found && c != last && *c >= '0' && *c <= '9'; ++c) {
      if (*c != '0') found = true;
      else --power;
    }
    while (c != last && *c >= '0' && *c <= '9') ++c;
  }
  if (c != last && (*c == 'e' || *c == 'E')) {
    ++c;
    const bool negative = c != last && *c == '-';
    if (c != last && (*c == '-' || *c == '+')) ++c;
    std::int64_t exponent = 0;
    for (; c != last && *c >= '0' && *c <= '9'; ++c) exponent = std::min(Far, exponent * 10 + (*c - '0'));
    power += negative ? -exponent : exponent;
  }
  return power;
}

}  // namespace

bool ParseReal(std::string_view text, double& value, bool& beyond) {
  beyond = false;
  const char* first = text.data();
  const char* const last = first + text.size();
  if (first != last && *first == '+' && first + 1 != last && first[1] != '-' && first[1] != '+') ++first;
  const auto [stop, error] = std::from_chars(first, last, value);
  if (stop != last || first == last) return false;
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here. The value lies outside the
    // doubles, so a first digit at 10^0 or above means beyond the largest,
    // one below means under the smallest.
    const bool negative = *first == '-';
    beyond = LeadingPower(first, last) >= 0;
    value = beyond ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
    return true;
  }
  return error == std::errc();
}

bool ParseReal(std::string_view text, double& value) {
  bool beyond = false;
  return ParseReal(text, value, beyond);
}
