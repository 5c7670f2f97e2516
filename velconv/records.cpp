// The rounding of the sink: each component scaled and rounded into a 16.16
// record, the faults that stop the run, and the velocities the readers put,
// one at a time or in runs rounded on every core.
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

std::string ValueText(double v) { return ShortestText(v); }

// Runs in the hot loop on every core: no Fail here, the caller reports.
Outcome Convert(double v, bool beyond, double scale, bool clamp, std::int32_t& raw) {
  raw = 0;
  if (std::isnan(v)) return Outcome::NaN;
  if (beyond) {
    raw = v < 0 ? INT32_MIN : INT32_MAX;
    return clamp ? Outcome::Clamped : Outcome::Beyond;
  }
  if (std::isinf(v)) {
    raw = v < 0 ? INT32_MIN : INT32_MAX;
    return clamp ? Outcome::Clamped : Outcome::Infinity;
  }
  if (!ScaledFixed(v, scale, raw)) return clamp ? Outcome::Clamped : Outcome::DoesNotFit;
  return Outcome::Fits;
}

[[noreturn]] void FailComponent(const ComponentFault& fault) {
  const std::string where = PlaceOf(fault.Input, fault.Place) + (fault.IsY ? "vy" : "vx");
  switch (fault.Kind) {
    case Outcome::NaN: Fail(ExitNotFinite, where + " is NaN");
    case Outcome::Beyond:
      Fail(ExitDoesNotFit, where + " is beyond the doubles (more than 1.8e308 in magnitude) " +
                               "and does not fit at scale " + ValueText(Scale) +
                               ": a record holds -32768 to 32768 - 1/65536 (try --clamp)");
    case Outcome::Infinity: Fail(ExitNotFinite, where + " is an infinity (--clamp clamps it)");
    default:
      Fail(ExitDoesNotFit, where + " = " + ValueText(fault.Value) + " does not fit at scale " + ValueText(Scale) +
                               ": a record holds -32768 to 32768 - 1/65536 (try --auto-scale or --clamp)");
  }
}

bool Stops(Outcome outcome) { return outcome != Outcome::Fits && outcome != Outcome::Clamped; }

/// Both components of one velocity into out; false with fault filled (its
/// Kind and IsY) where one stops the run, vx before vy.
bool EncodePair(double vx, double vy, unsigned beyond, double scale, bool clamp, unsigned char* out,
                std::uint64_t& clamped, ComponentFault& fault) {
  std::int32_t x, y;
  const Outcome ox = Convert(vx, (beyond & BeyondX) != 0, scale, clamp, x);
  if (Stops(ox)) {
    fault.Kind = ox;
    fault.IsY = false;
    fault.Value = vx;
    return false;
  }
  const Outcome oy = Convert(vy, (beyond & BeyondY) != 0, scale, clamp, y);
  if (Stops(oy)) {
    fault.Kind = oy;
    fault.IsY = true;
    fault.Value = vy;
    return false;
  }
  clamped += (ox == Outcome::Clamped) + (oy == Outcome::Clamped);
  // Two's complement: the low word is the fraction, the high word the floor.
  PutLittle32(static_cast<std::uint32_t>(x), out);
  PutLittle32(static_cast<std::uint32_t>(y), out + 4);
  return true;
}

/// A fault of a frame that --frame=last may still drop waits with it; any
/// other stops the run now.
void Stop(const ComponentFault& fault) {
  if (!OutputSpooling) FailComponent(fault);
  if (PendingFault.Kind == Outcome::Fits) PendingFault = fault;
}

void Encode(double vx, double vy, std::uint64_t input, std::uint64_t place, unsigned beyond) {
  if (OutputUsed + 8 > OutputBuffer.size()) {
    WriteAll(OutputBuffer.data(), OutputUsed);
    OutputUsed = 0;
  }
  ComponentFault fault;
  if (!EncodePair(vx, vy, beyond, Scale, Settings.Clamp, OutputBuffer.data() + OutputUsed, Clamped, fault)) {
    fault.Input = input;
    fault.Place = place;
    Stop(fault);
    return;  // the frame is dropped, or the run stops at its end
  }
  OutputUsed += 8;
  ++Records;
}

/// Writes what the output buffer holds, then length bytes of records.
void WriteRecords(const unsigned char* data, std::size_t length) {
  if (OutputUsed > 0) WriteAll(OutputBuffer.data(), OutputUsed);
  OutputUsed = 0;
  if (length > 0) WriteAll(data, length);
}

/// The records of the frame that another frame follows: cut off.
void DropUncommittedRecords() {
  const std::uint64_t inFile = Records - OutputUsed / 8;
  if (inFile > CommittedRecords) {
    const off_t keep = static_cast<off_t>(CommittedRecords * 8);
    if (ftruncate(OutputFd, keep) != 0 || lseek(OutputFd, keep, SEEK_SET) != keep)
      Fail(ExitCannotWrite, "cannot write " + Settings.OutputShown + ": " + std::strerror(errno));
    OutputUsed = 0;
  } else {
    OutputUsed = static_cast<std::size_t>((CommittedRecords - inFile) * 8);
  }
  Records = CommittedRecords;
  Clamped = CommittedClamped;
}

}  // namespace sink

using namespace sink;

namespace {

// Each run's sums in a task of its own; exact integers, so their order of
// addition does not matter (moments.h).
void SumRunMoments(const VelocityRun* runs, std::size_t count) {
  static std::vector<GroupSums> sums;
  if (sums.size() < count) sums.resize(count);
  auto sum = [&](std::size_t r) { SumVelocities(runs[r].Vx, runs[r].Vy, runs[r].Vz, runs[r].Count, sums[r]); };
  // Each task writes its own sums[r] alone; RunTasks orders those writes
  // before its return, after which this thread reads them.
  RunTasks(count, sum);
  for (std::size_t r = 0; r < count; ++r) AddUntypedMoments(sums[r]);
}

void PutRecord(double vx, double vy, double vz, std::uint64_t place, unsigned beyond) {
  if (vz != 0 && !ThirdComponent) {
    ThirdComponent = true;
    ThirdComponentInput = Names[Input];
  }
  if (!Spooling) {
    NoteComponents(vx, vy);  // for the precision warning
    // A consumer takes no spooled frames: this vz goes with the record
    // Encode makes (or the run stops there).
    if (KeepThirdComponents) FrameThirdComponents.push_back(vz * Scale);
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
  AddAtomMoments("", 0, vx, vy, vz);
  PutRecord(vx, vy, vz, place, beyond);
}

void PutVelocityRuns(const VelocityRun* runs, std::size_t count) {
  StageTimer timer(Stage::Sink);
  std::size_t total = 0;
  for (std::size_t r = 0; r < count; ++r) {
    total += runs[r].Count;
    if (runs[r].ThirdComponent && runs[r].Count > 0 && !ThirdComponent) {
      ThirdComponent = true;
      ThirdComponentInput = Names[Input];
    }
  }
  if (total == 0) return;
  if (SpeciesAsked())
    Fail(ExitUsage, Names[Input] + ": the input gives no atom types or masses, which --type and --mass-weighted need");
  SumRunMoments(runs, count);
  if (Spooling) {
    SpoolRuns(runs, count);
    return;
  }
  if (Pieces.size() < count) Pieces.resize(count);
  if (Places.size() < count) Places.resize(count);
  const double scale = Scale;
  const bool clamp = Settings.Clamp;
  // A file of ours takes each run's records at their place, written by the
  // task that rounds them, beside the others' rounding and the sums.
  const bool direct = OutputIsFile;
  if (direct) WriteRecords(nullptr, 0);
  const std::uint64_t base = Records;  // records in the file, the buffer now empty
  for (std::size_t r = 0, before = 0; r < count; before += runs[r].Count, ++r) Places[r] = base + before;
  auto encode = [&](std::size_t r) {
    const VelocityRun& run = runs[r];
    EncodedPiece& piece = Pieces[r];
    piece.Bytes.resize(run.Count * 8);
    piece.Clamped = 0;
    piece.Fault = ComponentFault();
    piece.Index = run.Count;
    piece.WriteError = 0;
    for (std::size_t i = 0; i < run.Count; ++i) {
      if (!EncodePair(run.Vx[i], run.Vy[i], run.Beyond[i], scale, clamp, piece.Bytes.data() + i * 8, piece.Clamped,
                      piece.Fault)) {
        piece.Fault.Place = run.FirstPlace + run.Offset[i];
        piece.Index = i;
        break;
      }
    }
    if (direct) piece.WriteError = WriteAt(piece.Bytes.data(), piece.Index * 8, Places[r] * 8);
  };
  // The first tasks take the precision warning's sums, the longest, each
  // one of them alone in the order of the velocities; the rounding beside.
  auto work = [&](std::size_t t) {
    if (t >= static_cast<std::size_t>(ComponentParts)) {
      encode(t - ComponentParts);
    } else {
      const int part = static_cast<int>(t);
      for (std::size_t r = 0; r < count; ++r) NoteComponentPart(part, runs[r].Vx, runs[r].Vy, runs[r].Count);
    }
  };
  // Each task writes its own piece (and its own part of the file) alone;
  // RunTasks orders those writes before its return.
  RunTasks(count + ComponentParts, work, total);
  for (std::size_t r = 0; r < count; ++r) {
    const EncodedPiece& piece = Pieces[r];
    if (KeepThirdComponents) {
      // Only for a consumer (velrelax), whose records are not spooled: one
      // vz for each record the piece gives.
      const VelocityRun& run = runs[r];
      for (std::size_t i = 0; i < piece.Index; ++i)
        FrameThirdComponents.push_back(run.Vz != nullptr ? run.Vz[i] * scale : 0.0);
    }
    if (direct) {
      if (piece.WriteError != 0)
        Fail(ExitCannotWrite, "cannot write " + Settings.OutputShown + ": " + std::strerror(piece.WriteError));
    } else {
      WriteRecords(piece.Bytes.data(), piece.Index * 8);
    }
    Records += piece.Index;
    Clamped += piece.Clamped;
    if (piece.Fault.Kind != Outcome::Fits) {
      ComponentFault fault = piece.Fault;
      fault.Input = Input;
      // The frame is dropped or the run stops at its end: the records the
      // file holds beyond are counted, so that a cut removes them.
      if (direct) Records = base + total;
      Stop(fault);
      break;
    }
  }
  // write() goes on after the records at their places.
  if (direct && lseek(OutputFd, static_cast<off_t>(Records * 8), SEEK_SET) < 0)
    Fail(ExitCannotWrite, "cannot write " + Settings.OutputShown + ": " + std::strerror(errno));
}

void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count,
                     std::uint64_t firstPlace) {
  // Runs of at least 2^14 rows, one a thread where there are enough.
  constexpr std::size_t MinRun = std::size_t{1} << 14, MaxRuns = 64;
  static std::vector<std::uint32_t> offsets;
  static std::vector<unsigned char> none;
  const std::size_t parts = std::clamp<std::size_t>(count / MinRun, 1, std::min(WorkerCount(), MaxRuns));
  const std::size_t each = (count + parts - 1) / parts;
  if (offsets.size() < each) {
    offsets.resize(each);
    for (std::size_t i = 0; i < each; ++i) offsets[i] = static_cast<std::uint32_t>(i);
    none.assign(each, 0);
  }
  VelocityRun runs[MaxRuns];
  std::size_t made = 0;
  for (std::size_t first = 0; first < count; first += each) {
    const std::size_t n = std::min(each, count - first);
    bool third = false;
    if (vz != nullptr)
      for (std::size_t i = first; i < first + n; ++i) third |= vz[i] != 0;
    runs[made++] = {vx + first, vy + first, offsets.data(), none.data(), n, firstPlace + first, third,
                    vz != nullptr ? vz + first : nullptr};
  }
  PutVelocityRuns(runs, made);
}

void PutAtom(double vx, double vy, double vz, std::uint64_t place, std::string_view type, double mass,
             MassSource source, unsigned beyond) {
  double factor = 1;
  if (!TakeAtom(type, mass, source, place, factor)) return;
  AddAtomMoments(type, TakenMass(), vx, vy, vz);
  // A factor of 1 leaves the components as parsed, rounded once at the scale.
  if (factor != 1) {
    vx *= factor;
    vy *= factor;
    vz *= factor;
  }
  PutRecord(vx, vy, vz, place, beyond);
}

