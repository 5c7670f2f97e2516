// Where the readers of velconv put what they read: frames of velocities, each
// with the place it came from (a line or a record of the input) for the
// messages. The sink chooses the frames (--frame), scales and rounds the
// components into 16.16 records and writes the output file whole or not at
// all. Any stop of the run goes through Fail, which throws the output away.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

#include "readers/frame.h"
#include "readers/reader.h"

// Exit codes, one per kind of stop: the readers'.
constexpr int ExitUsage = readers::ExitUsage;              ///< a bad command line
constexpr int ExitCannotRead = readers::ExitCannotRead;    ///< an input cannot be opened or read
constexpr int ExitMalformed = readers::ExitMalformed;      ///< a short or malformed line, record or header
constexpr int ExitNoVelocity = readers::ExitNoVelocity;    ///< a frame without velocity columns
constexpr int ExitNoSuchFrame = readers::ExitNoSuchFrame;  ///< --frame=N beyond the input's frames
constexpr int ExitDoesNotFit = readers::ExitDoesNotFit;    ///< a component does not fit at the scale
constexpr int ExitNotFinite = readers::ExitNotFinite;      ///< a NaN, or an infinity without --clamp
constexpr int ExitCannotWrite = readers::ExitCannotWrite;  ///< the output file cannot be written

/// Throws the output away, writes "velconv: " and message to standard error
/// and exits with code.
[[noreturn]] void Fail(int code, const std::string& message);

/// What Fail throws instead of exiting once SetStopsThrow(true) is given:
/// for a program that reads input after input in one process (the fuzz
/// targets), which must then CloseInput and ResetSink before the next.
using RunStopped = readers::Error;
/// Returns the setting before.
bool SetStopsThrow(bool throws);
/// Forgets the inputs, frames and records of the runs before.
void ResetSink();

/// "NAME:LINE: " or "NAME: record N: ", the start of a message about place.
std::string PlaceText(std::uint64_t place);

using FrameKind = readers::FrameKind;
using FrameChoice = readers::FrameChoice;
bool ParseFrameChoice(std::string_view text, FrameChoice& choice);

struct SinkSettings {
  std::string OutputPath;
  std::string OutputShown;         ///< the output as messages name it
  bool ToStandardOutput = false;   ///< written through standard output; the report then goes to standard error
  FrameChoice Frames;
  bool AutoScale = false;
  double Scale = 1.0;
  bool Clamp = false;
  std::uint64_t TotalInputBytes = 0;  ///< for the progress bar; 0 when unknown
  const char* Program = "velconv";    ///< the name that starts every message
  bool ReportEquipartition = true;    ///< the report's lines of the components' and species' temperatures
};

/// Takes the records instead of the output file: Records gets each wanted
/// frame's 16.16 records in order, in pieces, and FrameEnd follows the last
/// piece of each frame (a frame of no records too), before the next frame
/// begins and before its input ends. Not with --auto-scale or --frame=last,
/// whose records wait for the end of the input.
struct FrameMoments;
struct RecordConsumer {
  virtual void Records(const unsigned char* records, std::size_t count) = 0;
  /// Just before FrameEnd: the sums of the frame's velocities as read, vz
  /// and the atoms' types and masses included (moments.h).
  virtual void Moments(const FrameMoments&) {}
  /// Where WantsThirdComponents: just before Moments, the frame's vz, one
  /// for each record in the records' order, weighted as the records are and
  /// times the scale (unrounded), 0 where the input has none. Asked once,
  /// when the consumer is set; velconv's own output keeps no vz.
  virtual bool WantsThirdComponents() const { return false; }
  virtual void ThirdComponents(const double* /*vz*/, std::size_t /*count*/) {}
  virtual void FrameEnd() = 0;
};
/// Before StartSink: no output file is opened, nothing is reported, and
/// FinishSink only ends the last frame.
void SetRecordConsumer(RecordConsumer* consumer);

/// Opens the output; stops with ExitCannotWrite when it cannot.
void StartSink(const SinkSettings& settings);
/// Where the report lines go: standard output, or standard error when the
/// records go to standard output.
std::FILE* ReportStream();
/// Each input in turn: its name, and whether places are lines or records.
void BeginInput(const std::string& name, bool placesAreRecords);
/// A new frame of the current input begins; true when its velocities are
/// wanted. After a false the reader still checks the frame's lines.
bool BeginFrame();
/// True once no later frame of the current input can be wanted.
bool InputDone();
/// One velocity of a wanted frame. vz is 0 where the input has none. beyond:
/// BeyondX, BeyondY for a component that was a decimal beyond the doubles
/// (an infinity then), which does not fit at any scale.
using readers::BeyondX;
using readers::BeyondY;
void PutVelocity(double vx, double vy, double vz, std::uint64_t place, unsigned beyond = 0);
/// One atom of a wanted frame, from a reader that knows its type ("" where
/// the input names none) or mass (source None where the file gives none):
/// PutVelocity for the atoms --type keeps, weighted by --mass-weighted
/// (species.h). PutVelocity itself stops the run under those options.
using MassSource = readers::MassSource;
void PutAtom(double vx, double vy, double vz, std::uint64_t place, std::string_view type, double mass,
             MassSource source, unsigned beyond = 0);
/// The velocities of part of a wanted frame, as the text readers parse them
/// on every core: Count of them, the i-th at place FirstPlace + Offset[i],
/// Beyond[i] as for PutVelocity.
using VelocityRun = readers::VelocityRun;
/// PutVelocity for each velocity of runs[0, count) in order, rounded on every core.
void PutVelocityRuns(const VelocityRun* runs, std::size_t count);
/// PutVelocity for count velocities of a binary array, at places
/// firstPlace, firstPlace + 1, ...; vz may be null (no z component).
void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count, std::uint64_t firstPlace);
/// The current input has ended; stops with ExitNoSuchFrame when the asked
/// frame was not in it.
void EndInput();
/// Called by readers now and then: redraws the progress bar when it is due.
void TickProgress();
/// The frames the settings take.
const FrameChoice& SinkFrameChoice();
/// Writes the records (for --auto-scale and --frame=last from the spool),
/// puts the file in place and prints what was done on standard output (on
/// standard error when that is the output): the records, the scale, the
/// clamped components, a z component left out.
void FinishSink();
/// After FinishSink: the scale used and the records written.
double SinkScale();
std::uint64_t SinkRecords();
