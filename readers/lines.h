// The atom lines of the text formats, parsed on every core: a block of whole
// lines from the input is cut into parts at line ends, each part parsed by a
// task of the pool (workers.h) into its own results, and the results put
// into the sink in the order of the lines once all are done. The first fault in the order
// of the lines stops the run, named as a sequential reading would name it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct LineLayout {
  char Separator = 0;        ///< 0: fields between blanks; else this character
  std::size_t Columns = 0;   ///< fields a line must have
  std::size_t X = 0, Y = 0;  ///< the fields of vx and vy
  long Z = -1;               ///< the field of vz, or -1
  long Type = -1;            ///< the field of the atom's type (species), or -1
  long Mass = -1;            ///< the field of the atom's mass, or -1
  /// The fields are momenta: each divided by the mass (the Mass field, else
  /// the standard atomic weight of the Type field's element symbol).
  bool DivideByMass = false;
  bool SkipBlank = false;    ///< blank lines are no rows (tables)
  bool ItemEndsFrame = false;  ///< an "ITEM:" line means the frame ended early (LAMMPS)
  std::uint64_t FrameAtoms = 0;  ///< for that message
};

/// Parses the lines of block, the first of them line firstLine, and puts
/// their velocities into the sink when wanted; stops the run at the first
/// fault. atomsBefore: the atoms of the frame before the block, for the
/// messages.
void ParseLines(std::string_view block, std::uint64_t firstLine, const LineLayout& layout, bool wanted,
                std::uint64_t atomsBefore);

/// A layout whose lines give velocities alone (no type, mass or momenta),
/// which frames parsed ahead may have.
bool PlainLayout(const LineLayout& layout);

/// The atom lines of one frame found ahead of the reading: where they start
/// in the input (BufferedOffset, input.h), their text, whole lines.
struct AheadBlock {
  std::uint64_t Offset = 0;
  std::string_view Text;
  std::uint64_t Lines = 0;
};
/// The line parser's parts of one reading (the parsed blocks, the frames
/// parsed ahead): the functions here use the current reading's (current.h).
class LineScratch {
 public:
  LineScratch();
  ~LineScratch();
  LineScratch(const LineScratch&) = delete;
  LineScratch& operator=(const LineScratch&) = delete;

  /// The frames a reader found ahead, kept to reuse its memory.
  std::vector<AheadBlock> FoundAhead;

  struct State;
  State& Own() { return *State_; }

 private:
  std::unique_ptr<State> State_;
};

/// Parses the lines of the blocks (of frames small enough that one alone
/// would not fill the cores) in one step on every core, and keeps the
/// results for TakeParsedAhead; forgets those kept before. A plain layout.
void ParseAhead(const AheadBlock* blocks, std::size_t count, const LineLayout& layout);
/// When the next of the blocks parsed ahead is the one of lines lines at
/// offset, with layout: takes its bytes from the input and does what
/// ParseLines would have done with them (firstLine the number of its first
/// line), and returns true. Else forgets the blocks and returns false.
bool TakeParsedAhead(std::uint64_t offset, std::uint64_t lines, const LineLayout& layout, bool wanted,
                     std::uint64_t firstLine);
/// Forgets the blocks parsed ahead (a new input).
void ForgetParsedAhead();

/// The most lines a block should hold, which bounds the memory of its parsed
/// values (fewer under the test hook).
std::uint64_t BlockLines();

/// A field as velconv reads every number: a decimal text (a leading "+"
/// allowed; "nan", "inf" as C reads them) to the nearest double, with the
/// whole text used. Range is decided by the value, whatever its spelling:
/// one below the smallest double is 0 (with its sign); one beyond the
/// largest sets beyond and gives an infinity of its sign.
bool ParseReal(std::string_view text, double& value, bool& beyond);
/// The same where beyond the doubles is as good as an infinity.
bool ParseReal(std::string_view text, double& value);

/// A text from an input for a message: in double quotes, its first 40 bytes
/// (cut at a character's start) and "..." after a longer one, control
/// characters escaped (runtime/visible.h).
std::string QuotedText(std::string_view text);

/// Fields of line between blanks, or at separator (trimmed, quotes dropped);
/// returns how many there are, storing at most fieldCount.
std::size_t SplitFields(std::string_view line, char separator, std::string_view* fields, std::size_t fieldCount);
/// The first line of text[first, last) split at blanks as SplitFields splits
/// it, found with its end: returns where the line ends (its "\n", or last).
const char* SplitBlankLine(const char* first, const char* last, std::string_view* fields, std::size_t fieldCount,
                           std::size_t& count);
