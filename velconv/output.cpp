// The sink of velconv: frame choice, scaling, rounding and the output file.
// Records go straight to the output when the scale is known and every wanted
// frame is final as soon as it is read; with --auto-scale (the scale needs
// every component first) or --frame=last (a frame is final only when no
// other follows) the wanted velocities wait in a spool file, which keeps the
// memory constant however long the input. With --frame=last at a known
// scale the output file itself waits instead: each frame's records are
// written as it is read, and cut off again when another frame follows; the
// faults of a frame wait with it, to stop the run only if it is kept.
//
// The text readers hand their velocities over in runs (PutVelocityRuns),
// which are rounded on every core and taken in order.
//
// This file holds the run's state and its course (start, inputs, frames,
// end); records.cpp the rounding of components into records, spool.cpp the
// spool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/outfile.h"
#include "runtime/visible.h"
#include "readers/input.h"
#include "velconv/moments.h"
#include "velconv/progress.h"
#include "velconv/scale.h"
#include "velconv/sidecar.h"
#include "velconv/sink.h"
#include "velconv/sink_state.h"
#include "velconv/species.h"
#include "readers/stages.h"
#include "readers/workers.h"

namespace sink {

SinkSettings Settings;
int OutputFd = -1;
std::vector<unsigned char> OutputBuffer;
std::size_t OutputUsed = 0;
std::uint64_t Records = 0;
std::uint64_t Clamped = 0;
double Scale = 1.0;

bool Spooling = false;
// --frame=last at a known scale into a file: the output file is the spool.
bool OutputSpooling = false;
bool OutputIsFile = false;  // the output is a regular file of ours (not standard output)
std::uint64_t CommittedRecords = 0, CommittedClamped = 0;
ComponentFault PendingFault, CommittedFault;
// The spool: its first FileEntries entries in a temporary file, made only
// when the memory part outgrows MemoryEntries, the rest in memory.
std::size_t MemoryEntries = std::size_t{1} << 19;  // 16 MiB
std::FILE* Spool = nullptr;
std::uint64_t FileEntries = 0;
std::vector<SpoolEntry> Memory;
std::uint64_t SpoolEntries = 0;    // entries written
std::uint64_t SpoolCommitted = 0;  // entries of frames that are final
std::string SpoolFolder;

// The extreme finite components of the wanted frames, for --auto-scale.
double Largest = 0, Smallest = 0;
double PendingLargest = 0, PendingSmallest = 0;

std::vector<std::string> Names;
std::vector<bool> InputPlacesAreRecords;
std::uint64_t Input = 0;  // index into Names of the current input
std::uint64_t Frame = 0;  // frames of the current input begun so far
std::uint64_t BytesBefore = 0;
bool ThirdComponent = false;
std::string ThirdComponentInput;
// The records' taker instead of the file, and whether it has a frame begun.
RecordConsumer* Consumer = nullptr;
bool FrameOpen = false;
bool KeepThirdComponents = false;
std::vector<double> FrameThirdComponents;
std::vector<EncodedPiece> Pieces;
std::vector<std::uint64_t> Places;

}  // namespace sink

using namespace sink;

namespace {

bool OpenFrame(bool wanted) {
  FrameOpen = wanted && Consumer != nullptr;
  return wanted;
}

void EndConsumerFrame() {
  if (!FrameOpen) return;
  WriteAll(OutputBuffer.data(), OutputUsed);
  OutputUsed = 0;
  FrameOpen = false;
  CloseMomentsFrame(false);
  if (KeepThirdComponents) {
    Consumer->ThirdComponents(FrameThirdComponents.data(), FrameThirdComponents.size());
    FrameThirdComponents.clear();
  }
  Consumer->Moments(ClosedFrameMoments());
  Consumer->FrameEnd();
}


}  // namespace

namespace {
bool StopsThrow = false;
}  // namespace

bool SetStopsThrow(bool throws) {
  const bool before = StopsThrow;
  StopsThrow = throws;
  return before;
}

const FrameChoice& SinkFrameChoice() { return Settings.Frames; }

void ResetSink() {
  Settings = SinkSettings();
  OutputFd = -1;
  OutputUsed = 0;
  Records = Clamped = CommittedRecords = CommittedClamped = 0;
  Scale = 1.0;
  Spooling = OutputSpooling = OutputIsFile = false;
  PendingFault = CommittedFault = ComponentFault();
  Memory.clear();
  FileEntries = SpoolEntries = SpoolCommitted = 0;
  Largest = Smallest = PendingLargest = PendingSmallest = 0;
  Names.clear();
  InputPlacesAreRecords.clear();
  Input = Frame = BytesBefore = 0;
  ThirdComponent = false;
  ThirdComponentInput.clear();
  FrameOpen = false;
  FrameThirdComponents.clear();
  ResetMoments();
}

void Fail(int code, const std::string& message) {
  EndProgress();
  if (OutputFd >= 0) {
    OutputFd = -1;
    if (!Settings.ToStandardOutput) EndOutputFile(false);
  }
  if (Spool != nullptr) std::fclose(Spool);
  Spool = nullptr;
  if (StopsThrow) throw RunStopped{code, message};
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", Settings.Program, message.c_str());
  std::exit(code);
}

std::string PlaceText(std::uint64_t place) { return PlaceOf(Input, place); }

bool ParseFrameChoice(std::string_view text, FrameChoice& choice) {
  if (text == "last") {
    choice = {FrameKind::Last, 0};
  } else if (text == "first") {
    choice = {FrameKind::First, 0};
  } else if (text == "all") {
    choice = {FrameKind::All, 0};
  } else {
    std::uint64_t number = 0;
    if (text.empty()) return false;
    for (const char c : text) {
      if (c < '0' || c > '9' || number > UINT64_MAX / 20) return false;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number == 0) return false;
    choice = {FrameKind::Number, number};
  }
  return true;
}

// Under a consumer standard output is the consumer's (velrelax's table).
std::FILE* ReportStream() { return Settings.ToStandardOutput || Consumer != nullptr ? stderr : stdout; }

void StartSink(const SinkSettings& settings) {
  Settings = settings;
  Scale = settings.AutoScale ? 1.0 : settings.Scale;
  // --mass-weighted without --reference-mass: m0, the lightest mass, is
  // known only once every atom is read.
  Spooling = settings.AutoScale || settings.Frames.Kind == FrameKind::Last || SpeciesNeedsWholeInput();
  // Test hook: a small memory part, so that small inputs take the file's paths.
  // The output buffer shrinks with it, so that a frame cut off under
  // --frame=last is cut from the file, not only from the buffer.
  std::size_t outputBytes = OutputBufferBytes;
  if (const char* entries = std::getenv("VELCONV_SPOOL_ENTRIES"); entries != nullptr && std::atol(entries) > 0) {
    MemoryEntries = static_cast<std::size_t>(std::atol(entries));
    outputBytes = std::min(outputBytes, 8 * MemoryEntries);
  }
  OutputBuffer.resize(outputBytes);
  assert(!(Consumer != nullptr && Spooling) && "a consumer takes frames as they are read");
  if (Consumer != nullptr) {
    // No file: the records go to the consumer.
  } else if (settings.ToStandardOutput) {
    OutputFd = STDOUT_FILENO;
  } else {
    OutputFd = BeginOutputFile(settings.OutputPath.c_str());
    if (OutputFd < 0) Fail(ExitCannotWrite, "cannot write " + settings.OutputShown + ": " + OutputFileReason());
    // A regular file can be written at places and cut back to the last
    // frame's start; a FIFO, a device or standard output cannot.
    struct stat info;
    OutputIsFile = fstat(OutputFd, &info) == 0 && S_ISREG(info.st_mode);
  }
  if (Spooling && OutputIsFile && !settings.AutoScale && !SpeciesNeedsWholeInput()) {
    Spooling = false;
    OutputSpooling = true;
  }
  if (Spooling) Memory.reserve(MemoryEntries);
  StartProgress(settings.TotalInputBytes, settings.Program);
}

void BeginInput(const std::string& name, bool placesAreRecords) {
  Names.push_back(name);
  InputPlacesAreRecords.push_back(placesAreRecords);
  Input = Names.size() - 1;
  Frame = 0;
}

void SetRecordConsumer(RecordConsumer* consumer) {
  Consumer = consumer;
  KeepThirdComponents = consumer != nullptr && consumer->WantsThirdComponents();
}

bool BeginFrame() {
  EndConsumerFrame();
  CloseMomentsFrame(Settings.Frames.Kind == FrameKind::Last);
  ++Frame;
  SidecarFrame();
  switch (Settings.Frames.Kind) {
    case FrameKind::Last:
      // The frame before this one is not the last after all.
      if (SpoolEntries != SpoolCommitted) TruncateSpool(SpoolCommitted);
      if (OutputSpooling && Records != CommittedRecords) DropUncommittedRecords();
      PendingFault = ComponentFault();
      PendingLargest = PendingSmallest = 0;
      DropPendingComponents();
      DropPendingSpecies();
      return true;
    case FrameKind::First: return OpenFrame(Frame == 1);
    case FrameKind::All: return OpenFrame(true);
    case FrameKind::Number: return OpenFrame(Frame == Settings.Frames.Number);
  }
  return false;
}

bool InputDone() {
  switch (Settings.Frames.Kind) {
    case FrameKind::First: return Frame >= 1;
    case FrameKind::Number: return Frame >= Settings.Frames.Number;
    default: return false;
  }
}

void EndInput() {
  EndConsumerFrame();
  CloseMomentsFrame(Settings.Frames.Kind == FrameKind::Last);
  CommitMoments();
  if (Settings.Frames.Kind == FrameKind::Number && Frame < Settings.Frames.Number)
    Fail(ExitNoSuchFrame, Names[Input] + ": no frame " + std::to_string(Settings.Frames.Number) + ", it has " +
                              std::to_string(Frame));
  SpoolCommitted = SpoolEntries;
  CommittedRecords = Records;
  CommittedClamped = Clamped;
  if (CommittedFault.Kind == Outcome::Fits) CommittedFault = PendingFault;
  PendingFault = ComponentFault();
  BytesBefore += InputSize();
  Largest = std::fmax(Largest, PendingLargest);
  Smallest = std::fmin(Smallest, PendingSmallest);
  PendingLargest = PendingSmallest = 0;
  KeepPendingComponents();
  KeepPendingSpecies();
}

double SinkScale() { return Scale; }
std::uint64_t SinkRecords() { return Records; }

void TickProgress() { UpdateProgress(BytesBefore + InputConsumed()); }

void FinishSink() {
  CheckTypesTaken();
  if (Consumer != nullptr) {
    EndConsumerFrame();
    EndProgress();
    return;
  }
  int exponent = 0;
  AutoScale chosen{};
  const double late = LateSpeciesFactor();
  if (Settings.AutoScale) {
    chosen = ChooseAutoScale(Largest * late, Smallest * late, KeptVrms() * late, KeptLeastDeviation() * late);
    exponent = chosen.Exponent;
    Scale = chosen.Scale;
  }
  // The faults of the frames kept, in their order, as the spool's drain meets them.
  if (CommittedFault.Kind != Outcome::Fits) FailComponent(CommittedFault);
  if (Spooling) DrainSpool(late);
  WriteAll(OutputBuffer.data(), OutputUsed);
  OutputUsed = 0;
  EndProgress();
  OutputFd = -1;
  if (!Settings.ToStandardOutput && !EndOutputFile(true)) {
    const std::string reason = OutputFileReason();
    if (Spool != nullptr) std::fclose(Spool);
    Spool = nullptr;
    std::fprintf(stderr, "velconv: cannot write %s: %s\n", Settings.OutputShown.c_str(), reason.c_str());
    std::exit(ExitCannotWrite);
  }
  if (Spool != nullptr) std::fclose(Spool);
  Spool = nullptr;

  // Standard output may be the records themselves: then not a byte more there.
  std::FILE* const report = ReportStream();
  std::fprintf(report, "velconv: %llu records written to %s\n", static_cast<unsigned long long>(Records),
               Settings.OutputShown.c_str());
  bool power = Settings.AutoScale && !chosen.PowerOfTen;
  if (!Settings.AutoScale) {
    int binary = 0;
    power = std::frexp(Scale, &binary) == 0.5;
    exponent = binary - 1;
  }
  std::fprintf(report, "velconv: scale %s: velhist's Vrms and axis are in units of %s times the input's\n",
               (Settings.AutoScale && chosen.PowerOfTen ? PowerOfTenText(exponent, Scale)
                                                        : ScaleText(Scale, power, exponent))
                   .c_str(),
               ValueText(Scale).c_str());
  if (Settings.AutoScale) {
    const std::string note = AutoScaleNote(chosen);
    if (!note.empty()) std::fprintf(report, "%s\n", note.c_str());
  }
  if (Settings.Clamp)
    std::fprintf(report, "velconv: %llu components clamped to -32768 .. 32768 - 1/65536\n",
                static_cast<unsigned long long>(Clamped));
  if (ThirdComponent)
    std::fprintf(report, "velconv: %s has a z component; vx and vy are used (the xy projection of a 3D "
                "Maxwell-Boltzmann gas is the 2D one)\n",
                ThirdComponentInput.c_str());
  ReportSpecies(report);
  if (Settings.ReportEquipartition) ReportEquipartition(report, ReferenceMass());
  // A scale of the user's (--auto-scale says its own): too few quanta per
  // standard deviation, and velhist's statistics are those of the rounding.
  const double quanta = KeptLeastDeviation() * late * Scale * 65536;
  if (!Settings.AutoScale && quanta > 0 && quanta < 1024) {
    std::fflush(report);
    std::fprintf(stderr,
                 "velconv: warning: at scale %s the least standard deviation of a component is %.3g quanta of "
                 "1/65536, fewer than 2^10: the records round the velocities coarsely (try --auto-scale, or a "
                 "larger --scale)\n",
                 ValueText(Scale).c_str(), quanta);
  }
}
