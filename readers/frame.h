// What a reader hands its consumer: the inputs, the frames of each, and each
// atom's velocity as the file gives it (doubles in the file's own units, not
// scaled or rounded), with its type and mass where the file tells them, the
// timestep, time and unit style as the file writes them, and the report lines
// and warnings a reading gives. A consumer implements FrameSink; the reader
// calls it from the thread that called readers::Read, in the order of the
// file. A consumer that must stop the reading throws readers::Error from any
// of these calls: Read returns it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace readers {

/// Where an atom's mass came from.
enum class MassSource {
  None,     ///< the file gives none (the mass is 0)
  File,     ///< a mass column or property, a data file's Masses, GSD's particles/mass
  Elements  ///< the standard atomic weight of the atom's element symbol
};

/// Which frames a consumer takes, for the readers' report lines ("frame 3
/// of 5", "frames 1 to 5 of 5"); the consumer's BeginFrame decides.
enum class FrameKind { Last, First, All, Number };
struct FrameChoice {
  FrameKind Kind = FrameKind::Last;
  std::uint64_t Number = 0;  ///< 1 for the first frame
};

/// BeyondX, BeyondY: a component that was a decimal beyond the doubles (an
/// infinity then), which no scale can hold.
constexpr unsigned BeyondX = 1, BeyondY = 2;

/// The velocities of part of a frame as the text readers parse them on every
/// core: Count of them, the i-th at place FirstPlace + Offset[i], Beyond[i] as
/// above. The vz of these is not kept; ThirdComponent says one was not 0.
struct VelocityRun {
  const double* Vx = nullptr;
  const double* Vy = nullptr;
  const std::uint32_t* Offset = nullptr;
  const unsigned char* Beyond = nullptr;
  std::size_t Count = 0;
  std::uint64_t FirstPlace = 0;
  bool ThirdComponent = false;  ///< a vz that is not 0 among them
  const double* Vz = nullptr;   ///< where the input has a z component
};

/// One input as the reader opened it.
struct InputInfo {
  std::string Path;    ///< as given ("-" for standard input)
  std::string Shown;   ///< as messages show it (control characters escaped)
  std::string Format;  ///< the format's keyword: "lammps", "gro", "npz", ...
  bool PlacesAreRecords = false;  ///< places count records (binary), else lines
};

/// A place is the line (text formats) or the record (binary formats, from
/// 1) of the input where a velocity stands, for the consumer's messages.
class FrameSink {
 public:
  virtual ~FrameSink() = default;

  /// The frames the consumer takes, for the report lines.
  virtual FrameChoice Frames() const { return {FrameKind::All, 0}; }

  virtual void BeginInput(const InputInfo& input) = 0;
  /// After the input's last frame.
  virtual void EndInput() {}
  /// True once no later frame of the input can be wanted: the reader stops.
  virtual bool InputDone() { return false; }

  /// The time of the frame that the next BeginFrame begins, as the file
  /// writes it (a dump's ITEM: TIME, a .trr's t, a .gro title's t=).
  virtual void FrameTime(std::string_view) {}
  /// A frame begins: true when its velocities are wanted. After a false the
  /// reader still checks the frame.
  virtual bool BeginFrame() = 0;
  /// The timestep of the frame begun, as the file writes it.
  virtual void FrameTimestep(std::string_view) {}
  /// The unit style the input names (a dump's ITEM: UNITS; "gromacs" for
  /// GROMACS files, nm and ps), or Options' Units over it.
  virtual void Units(std::string_view) {}
  /// For a format whose types have a number and a name (GSD's typeid and
  /// its particles/types): number stands for name.
  virtual void TypeAlias(std::string_view /*number*/, std::string_view /*name*/) {}

  /// One velocity of a wanted frame. hasZ: the file has a z component (vz
  /// is 0 where it has none).
  virtual void PutVelocity(double vx, double vy, double vz, bool hasZ, std::uint64_t place, unsigned beyond) = 0;
  /// One atom of a wanted frame from a reader that knows its type ("" where
  /// the file names none) or mass (0, MassSource::None, where it gives none).
  virtual void PutAtom(double vx, double vy, double vz, bool hasZ, std::uint64_t place, std::string_view type,
                       double mass, MassSource source, unsigned beyond) = 0;
  /// Velocities in bulk, for speed: runs[0, count) in order.
  virtual void PutVelocityRuns(const VelocityRun* runs, std::size_t count) = 0;
  /// count velocities of a binary array at places firstPlace, firstPlace + 1,
  /// ...; vz null where the file has no z component.
  virtual void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count,
                               std::uint64_t firstPlace) = 0;

  /// Now and then during a long reading.
  virtual void TickProgress() {}
  /// A line of what was read ("NAME: frame 3 of 3 with velocities, in nm/ps"),
  /// without the program's name or the line end.
  virtual void Report(std::string_view) {}
  /// A warning of the same form: the reading goes on.
  virtual void Warn(std::string_view) {}
};

}  // namespace readers
