// The sink of velconv: frame choice, scaling, rounding and the output file.
// Records go straight to the output when the scale is known and every wanted
// frame is final as soon as it is read; with --auto-scale (the scale needs
// every component first) or --frame=last (a frame is final only when no
// other follows) the wanted velocities wait in a spool file, which keeps the
// memory constant however long the input.
#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/outfile.h"
#include "runtime/visible.h"
#include "velconv/input.h"
#include "velconv/progress.h"
#include "velconv/scale.h"
#include "velconv/sidecar.h"
#include "velconv/sink.h"
#include "velconv/species.h"

namespace {

struct SpoolEntry {
  double Vx, Vy;
  std::uint64_t Place;
  std::uint32_t Input;
  std::uint32_t Beyond;
};

constexpr std::size_t OutputBufferBytes = std::size_t{1} << 20;
constexpr std::size_t SpoolChunk = 1 << 15;

SinkSettings Settings;
int OutputFd = -1;
std::vector<unsigned char> OutputBuffer;
std::size_t OutputUsed = 0;
std::uint64_t Records = 0;
std::uint64_t Clamped = 0;
double Scale = 1.0;

bool Spooling = false;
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

std::string PlaceOf(std::uint64_t input, std::uint64_t place) {
  if (input >= Names.size()) return "";
  if (InputPlacesAreRecords[input]) return Names[input] + ": record " + std::to_string(place) + ": ";
  return Names[input] + ":" + std::to_string(place) + ": ";
}

void WriteAll(const unsigned char* data, std::size_t length) {
  if (Consumer != nullptr) {
    Consumer->Records(data, length / 8);
    return;
  }
  if (!WriteWhole(OutputFd, data, length))
    Fail(ExitCannotWrite, "cannot write " + Settings.OutputShown + ": " + std::strerror(errno));
}

void PutLittle32(std::uint32_t word, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
}

std::string ValueText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::int32_t Component(double v, const char* name, std::uint64_t input, std::uint64_t place, bool beyond) {
  std::int32_t raw = 0;
  if (std::isnan(v)) Fail(ExitNotFinite, PlaceOf(input, place) + name + " is NaN");
  if (beyond) {
    if (!Settings.Clamp)
      Fail(ExitDoesNotFit, PlaceOf(input, place) + name + " is beyond the doubles (more than 1.8e308 in magnitude) " +
                               "and does not fit at scale " + ValueText(Scale) +
                               ": a record holds -32768 to 32768 - 1/65536 (try --clamp)");
    ++Clamped;
    return v < 0 ? INT32_MIN : INT32_MAX;
  }
  if (std::isinf(v)) {
    if (!Settings.Clamp)
      Fail(ExitNotFinite, PlaceOf(input, place) + name + " is an infinity (--clamp clamps it)");
    ++Clamped;
    return v < 0 ? INT32_MIN : INT32_MAX;
  }
  if (!ScaledFixed(v, Scale, raw)) {
    if (!Settings.Clamp)
      Fail(ExitDoesNotFit, PlaceOf(input, place) + name + " = " + ValueText(v) + " does not fit at scale " +
                               ValueText(Scale) +
                               ": a record holds -32768 to 32768 - 1/65536 (try --auto-scale or --clamp)");
    ++Clamped;
  }
  return raw;
}

void Encode(double vx, double vy, std::uint64_t input, std::uint64_t place, unsigned beyond) {
  if (OutputUsed + 8 > OutputBuffer.size()) {
    WriteAll(OutputBuffer.data(), OutputUsed);
    OutputUsed = 0;
  }
  // Two's complement: the low word is the fraction, the high word the floor.
  unsigned char* out = OutputBuffer.data() + OutputUsed;
  PutLittle32(static_cast<std::uint32_t>(Component(vx, "vx", input, place, (beyond & BeyondX) != 0)), out);
  PutLittle32(static_cast<std::uint32_t>(Component(vy, "vy", input, place, (beyond & BeyondY) != 0)), out + 4);
  OutputUsed += 8;
  ++Records;
}

void SpoolFailed() {
  Fail(ExitCannotWrite, "cannot write the spool file in " + VisibleText(SpoolFolder) + ": " + std::strerror(errno));
}

void Extremes(double v) {
  if (!std::isfinite(v)) return;
  if (v > PendingLargest) PendingLargest = v;
  if (v < PendingSmallest) PendingSmallest = v;
}

/// An unnamed file in $TMPDIR (else /tmp): nothing to remove on any end.
std::FILE* MakeSpool() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  SpoolFolder = folder;
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = SpoolFolder + "/velconv-spool.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) close(fd);
  return file;
}

void SpillMemory() {
  if (Spool == nullptr) {
    Spool = MakeSpool();
    if (Spool == nullptr) SpoolFailed();
  }
  if (std::fwrite(Memory.data(), sizeof(SpoolEntry), Memory.size(), Spool) != Memory.size()) SpoolFailed();
  FileEntries += Memory.size();
  Memory.clear();
}

/// Drops the entries from count on: the frame that wrote them was not the last.
void TruncateSpool(std::uint64_t count) {
  if (count >= FileEntries) {
    Memory.resize(static_cast<std::size_t>(count - FileEntries));
  } else {
    Memory.clear();
    if (std::fflush(Spool) != 0 || ftruncate(fileno(Spool), static_cast<off_t>(count * sizeof(SpoolEntry))) != 0 ||
        std::fseek(Spool, static_cast<long>(count * sizeof(SpoolEntry)), SEEK_SET) != 0)
      SpoolFailed();
    FileEntries = count;
  }
  SpoolEntries = count;
}

/// factor: what --mass-weighted still owes every component (species.h).
void DrainSpool(double factor) {
  if (Spool != nullptr) {
    if (std::fflush(Spool) != 0 || std::fseek(Spool, 0, SEEK_SET) != 0) SpoolFailed();
    std::vector<SpoolEntry> chunk(SpoolChunk);
    std::uint64_t left = FileEntries;
    while (left > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, SpoolChunk));
      if (std::fread(chunk.data(), sizeof(SpoolEntry), take, Spool) != take)
        Fail(ExitCannotWrite, "cannot read the spool file in " + VisibleText(SpoolFolder) + " back: " + std::strerror(errno));
      for (std::size_t i = 0; i < take; ++i)
        Encode(chunk[i].Vx * factor, chunk[i].Vy * factor, chunk[i].Input, chunk[i].Place, chunk[i].Beyond);
      left -= take;
    }
  }
  for (const SpoolEntry& entry : Memory)
    Encode(entry.Vx * factor, entry.Vy * factor, entry.Input, entry.Place, entry.Beyond);
}

bool OpenFrame(bool wanted) {
  FrameOpen = wanted && Consumer != nullptr;
  return wanted;
}

void EndConsumerFrame() {
  if (!FrameOpen) return;
  WriteAll(OutputBuffer.data(), OutputUsed);
  OutputUsed = 0;
  FrameOpen = false;
  Consumer->FrameEnd();
}

}  // namespace

void Fail(int code, const std::string& message) {
  EndProgress();
  if (OutputFd >= 0) {
    OutputFd = -1;
    if (!Settings.ToStandardOutput) EndOutputFile(false);
  }
  if (Spool != nullptr) std::fclose(Spool);
  Spool = nullptr;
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

std::FILE* ReportStream() { return Settings.ToStandardOutput ? stderr : stdout; }

void StartSink(const SinkSettings& settings) {
  Settings = settings;
  Scale = settings.AutoScale ? 1.0 : settings.Scale;
  // --mass-weighted without --reference-mass: m0, the lightest mass, is
  // known only once every atom is read.
  Spooling = settings.AutoScale || settings.Frames.Kind == FrameKind::Last || SpeciesNeedsWholeInput();
  // Test hook: a small memory part, so that small inputs take the file's paths.
  if (const char* entries = std::getenv("VELCONV_SPOOL_ENTRIES"); entries != nullptr && std::atol(entries) > 0)
    MemoryEntries = static_cast<std::size_t>(std::atol(entries));
  if (Spooling) Memory.reserve(MemoryEntries);
  OutputBuffer.resize(OutputBufferBytes);
  assert(!(Consumer != nullptr && Spooling) && "a consumer takes frames as they are read");
  if (Consumer != nullptr) {
    // No file: the records go to the consumer.
  } else if (settings.ToStandardOutput) {
    OutputFd = STDOUT_FILENO;
  } else {
    OutputFd = BeginOutputFile(settings.OutputPath.c_str());
    if (OutputFd < 0) Fail(ExitCannotWrite, "cannot write " + settings.OutputShown + ": " + OutputFileReason());
  }
  StartProgress(settings.TotalInputBytes, settings.Program);
}

void BeginInput(const std::string& name, bool placesAreRecords) {
  Names.push_back(name);
  InputPlacesAreRecords.push_back(placesAreRecords);
  Input = Names.size() - 1;
  Frame = 0;
}

void SetRecordConsumer(RecordConsumer* consumer) { Consumer = consumer; }

bool BeginFrame() {
  EndConsumerFrame();
  ++Frame;
  SidecarFrame();
  switch (Settings.Frames.Kind) {
    case FrameKind::Last:
      // The frame before this one is not the last after all.
      if (SpoolEntries != SpoolCommitted) TruncateSpool(SpoolCommitted);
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

namespace {

void PutRecord(double vx, double vy, double vz, std::uint64_t place, unsigned beyond) {
  if (vz != 0 && !ThirdComponent) {
    ThirdComponent = true;
    ThirdComponentInput = Names[Input];
  }
  if (!Spooling) {
    NoteComponents(vx, vy);  // for the precision warning
    Encode(vx, vy, Input, place, beyond);
    return;
  }
  if (Memory.size() == MemoryEntries) SpillMemory();
  Memory.push_back({vx, vy, place, static_cast<std::uint32_t>(Input), beyond});
  ++SpoolEntries;
  Extremes(vx);
  Extremes(vy);
  NoteComponents(vx, vy);
}

}  // namespace

void PutVelocity(double vx, double vy, double vz, std::uint64_t place, unsigned beyond) {
  if (SpeciesAsked())
    Fail(ExitUsage, Names[Input] + ": the input gives no atom types or masses, which --type and --mass-weighted need");
  PutRecord(vx, vy, vz, place, beyond);
}

void PutAtom(double vx, double vy, double vz, std::uint64_t place, std::string_view type, double mass,
             MassSource source, unsigned beyond) {
  double factor = 1;
  if (!TakeAtom(type, mass, source, place, factor)) return;
  // A factor of 1 leaves the components as parsed, rounded once at the scale.
  if (factor != 1) {
    vx *= factor;
    vy *= factor;
    vz *= factor;
  }
  PutRecord(vx, vy, vz, place, beyond);
}

void EndInput() {
  EndConsumerFrame();
  if (Settings.Frames.Kind == FrameKind::Number && Frame < Settings.Frames.Number)
    Fail(ExitNoSuchFrame, Names[Input] + ": no frame " + std::to_string(Settings.Frames.Number) + ", it has " +
                              std::to_string(Frame));
  SpoolCommitted = SpoolEntries;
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
